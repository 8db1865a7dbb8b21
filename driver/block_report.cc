#include "driver/block_report.h"

#include <cstdlib>

#include "runtime/image.h"

namespace block_report {
namespace {

using runtime::decimal_image;
using VOC_DATA::BLOCK_TYPE;
using VOC_DATA::VOC_BLOCK;

std::string sound_text(const VOC_BLOCK& block) {
  return "sound " + decimal_image(block.SIZE) + "@" + decimal_image(block.RATE) + " " +
         VOC_DATA::IMAGE(block.PACK);
}

std::string silence_text(const VOC_BLOCK& block) {
  return "silence " + duration_text(block.DURATION);
}

std::string marker_text(const VOC_BLOCK& block) {
  return "marker=" + decimal_image(block.MARK);
}

// The whole field, the blanks after the text included, written as stored.
std::string text_text(const VOC_BLOCK& block) {
  return std::string(block.CHARS.data(), block.CHARS.size());
}

std::string start_repeat_text(const VOC_BLOCK& block) {
  return "start repeat " + decimal_image(block.REPEATS);
}

}  // namespace

std::string text(const VOC_BLOCK& block) {
  switch (block.KIND) {
    case BLOCK_TYPE::TERMINATOR: return std::string();
    case BLOCK_TYPE::VOICE_DATA: return sound_text(block);
    case BLOCK_TYPE::VOICE_CONTINUATION: return "voice_continuation";
    case BLOCK_TYPE::SILENCE: return silence_text(block);
    case BLOCK_TYPE::MARKER: return marker_text(block);
    case BLOCK_TYPE::TEXT: return text_text(block);
    case BLOCK_TYPE::START_REPEAT: return start_repeat_text(block);
    case BLOCK_TYPE::END_REPEAT: return "end repeat";
  }
  return std::string();
}

std::string duration_text(std::int32_t duration) {
  // Exact in whole numbers: ten-thousandths of a second, a half rounded up in
  // magnitude, so the printed value never depends on binary fractions (printf
  // would give 0.0312 for 128, whose exact value 0.03125 is stored as a tie).
  const std::int64_t magnitude = std::llabs(static_cast<std::int64_t>(duration));
  const std::int64_t ten_thousandths = (magnitude * 10000 + 2048) / 4096;
  std::string whole = std::to_string(ten_thousandths / 10000);
  if (duration < 0) whole.insert(0, 1, '-');
  std::string decimals = std::to_string(ten_thousandths % 10000);
  decimals.insert(0, 4 - decimals.size(), '0');
  if (whole.size() < 7) whole.insert(0, 7 - whole.size(), ' ');
  return whole + "." + decimals;
}

}  // namespace block_report
