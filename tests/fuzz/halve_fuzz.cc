// VOC_PC.HALVE over arbitrary samples and rates: the first two bytes choose
// the rate (3906 to 32767), the third whether the gain follows the clipping,
// the rest are the samples. Checked 16-bit arithmetic turns any overflow into
// a failure, which ends the run; the block must come back HALVED with
// (SIZE - 1) / 2 bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "speaker/voc_pc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static VOC_DATA::VOC_BLOCK block;
  const auto rate = static_cast<std::int16_t>(3906 + (data[0] | data[1] << 8) % (32767 - 3906 + 1));
  const bool auto_gain = (data[2] & 1) != 0;
  const std::size_t count = std::min<std::size_t>(size - 3, VOC_DATA::MAX_SAMPLES);
  block = VOC_DATA::VOC_BLOCK{};
  block.KIND = VOC_DATA::BLOCK_TYPE::VOICE_DATA;
  block.RATE = rate;
  block.PACK = VOC_DATA::PACKING::UNPACKED;
  block.SIZE = static_cast<std::uint16_t>(count);
  if (count != 0) std::memcpy(block.SAMPLES.data(), data + 3, count);
  try {
    VOC_PC::HALVE(block, auto_gain);
  } catch (...) {
    std::abort();
  }
  const std::size_t expected = count == 0 ? 0 : (count - 1) / 2;
  if (block.PACK != VOC_DATA::PACKING::HALVED || block.SIZE != expected) std::abort();
  return 0;
}
