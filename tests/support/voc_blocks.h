// Builds VOC_BLOCK records for tests, one kind at a time, with the fields
// that kind carries: what VOC_IO.READ gives, or what VOC_IO.WRITE is handed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "voc/voc_data.h"

namespace voc_blocks {

using VOC_DATA::BLOCK_TYPE;
using VOC_DATA::PACKING;
using VOC_DATA::VOC_BLOCK;

inline VOC_BLOCK of_kind(BLOCK_TYPE kind) {
  VOC_BLOCK block;
  block.KIND = kind;
  return block;
}

// A sound record of `size` sample bytes, all of them 0.
inline VOC_BLOCK sound(std::uint16_t size, std::int16_t rate, PACKING pack) {
  VOC_BLOCK block = of_kind(BLOCK_TYPE::VOICE_DATA);
  block.SIZE = size;
  block.RATE = rate;
  block.PACK = pack;
  return block;
}

// A sound record holding `samples` (at most a record's 20000 bytes).
inline VOC_BLOCK sound(std::int16_t rate, PACKING pack, const std::vector<std::uint8_t>& samples) {
  VOC_BLOCK block = sound(static_cast<std::uint16_t>(samples.size()), rate, pack);
  std::copy(samples.begin(), samples.end(), block.SAMPLES.begin());
  return block;
}

inline VOC_BLOCK silence(std::int32_t duration_4096ths) {
  VOC_BLOCK block = of_kind(BLOCK_TYPE::SILENCE);
  block.DURATION = duration_4096ths;
  return block;
}

inline VOC_BLOCK marker(std::int32_t mark) {
  VOC_BLOCK block = of_kind(BLOCK_TYPE::MARKER);
  block.MARK = mark;
  return block;
}

inline VOC_BLOCK text(std::string_view characters) {
  VOC_BLOCK block = of_kind(BLOCK_TYPE::TEXT);
  block.SIZE = static_cast<std::uint16_t>(characters.size());
  std::copy(characters.begin(), characters.end(), block.CHARS.begin());
  return block;
}

inline VOC_BLOCK start_repeat(std::int32_t repeats) {
  VOC_BLOCK block = of_kind(BLOCK_TYPE::START_REPEAT);
  block.REPEATS = repeats;
  return block;
}

inline VOC_BLOCK end_repeat() {
  return of_kind(BLOCK_TYPE::END_REPEAT);
}

inline VOC_BLOCK terminator() {
  return of_kind(BLOCK_TYPE::TERMINATOR);
}

}  // namespace voc_blocks
