// VOC_DATA: the types that cross unit borders when a Creative Voice File is
// handled: block kinds, sample packings and the record of one block.
#pragma once

#include <array>
#include <cstdint>

#include "runtime/source_location.h"

namespace VOC_DATA {

enum class BLOCK_TYPE : std::uint8_t {
  TERMINATOR = 0,
  VOICE_DATA = 1,
  VOICE_CONTINUATION = 2,
  SILENCE = 3,
  MARKER = 4,
  TEXT = 5,
  START_REPEAT = 6,
  END_REPEAT = 7,
};

enum class PACKING : std::uint8_t {
  UNPACKED = 0,
  HALVED = 1,
  THIRDS = 2,
  QUARTERED = 3,
};

// The capacity of SAMPLES and CHARS, and the largest SIZE.
inline constexpr std::uint16_t MAX_SAMPLES = 20000;

// Sample bytes; the system counts positions from 1, so position k is [k - 1].
using SAMPLE_BUFFER = std::array<std::uint8_t, MAX_SAMPLES>;
using CHARACTER_BUFFER = std::array<char, MAX_SAMPLES>;

// One block as the reader hands it out. KIND tells which of the other fields
// mean something (SIZE always does); a fresh record is a TERMINATOR.
struct VOC_BLOCK {
  BLOCK_TYPE KIND = BLOCK_TYPE::TERMINATOR;
  std::uint16_t SIZE = 0;
  std::int16_t RATE = 0;             // VOICE_DATA: samples per second
  PACKING PACK = PACKING::UNPACKED;  // VOICE_DATA
  SAMPLE_BUFFER SAMPLES{};           // VOICE_DATA
  std::int32_t DURATION = 0;         // SILENCE: 1/4096 second
  std::int32_t MARK = 0;             // MARKER
  CHARACTER_BUFFER CHARS{};          // TEXT
  std::int32_t REPEATS = 0;          // START_REPEAT
};

// Code conversions: a code outside the enumeration is a range failure.
BLOCK_TYPE TO_BLOCK_TYPE(std::uint8_t code,
                         runtime::source_location where = runtime::source_location::current());
PACKING TO_PACKING(std::uint8_t code,
                   runtime::source_location where = runtime::source_location::current());

inline constexpr std::uint8_t CODE(BLOCK_TYPE kind) {
  return static_cast<std::uint8_t>(kind);
}
inline constexpr std::uint8_t CODE(PACKING pack) {
  return static_cast<std::uint8_t>(pack);
}

// Literal names in upper case, as the reports print them.
const char* IMAGE(BLOCK_TYPE kind);
const char* IMAGE(PACKING pack);

}  // namespace VOC_DATA
