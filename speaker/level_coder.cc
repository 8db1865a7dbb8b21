#include "speaker/level_coder.h"

#include <algorithm>

#include "runtime/checked.h"

namespace VOC_PC {

std::int16_t clip_threshold(std::int16_t RATE) {
  // The product is formed exactly in 32 bits; adding half of 4096 before the
  // arithmetic shift rounds to the nearest, halves upward, for either sign.
  const std::int32_t product = runtime::mul32(RATE, 819);
  return static_cast<std::int16_t>(runtime::add32(product, 2048) >> 12);
}

std::uint8_t level_code(std::int16_t value) {
  std::int16_t level = runtime::div16(runtime::add16(value, 7), 16);
  // Values 249 to 255 give 16 here, one above the top level.
  if (level > 15) level = 15;
  return static_cast<std::uint8_t>(level >= 8 ? level - 8 : 15 - level);
}

std::int16_t level_coder::value(std::int16_t difference) {
  const std::int16_t x =
      runtime::add16(runtime::add16(runtime::mul16(gain, difference), 128), carry);
  // Without a branch on the clip, which noise makes a coin toss: the part
  // outside 0..255 is the carry, and a clipped value scores 10.
  const std::int16_t clipped = std::clamp<std::int16_t>(x, 0, 255);
  carry = runtime::sub16(x, clipped);
  clip_score = runtime::add16(clip_score, clipped == x ? std::int16_t{-1} : std::int16_t{10});
  return clipped;
}

void level_coder::adjust_gain() {
  if (!auto_gain) {
    clip_score = 0;
    return;
  }
  if (clip_score >= threshold) {
    if (gain != lowest_gain) gain = runtime::sub16(gain, 1);
    // Cleared even when the gain is already at its limit, so the score cannot keep growing.
    clip_score = 0;
  } else if (clip_score <= runtime::sub16(0, threshold)) {
    if (gain != highest_gain) gain = runtime::add16(gain, 1);
    clip_score = 0;
  }
}

std::uint8_t level_coder::code_byte(std::uint8_t first, std::uint8_t second, std::uint8_t third) {
  const std::int16_t x = value(runtime::sub16(second, first));
  const std::int16_t y = value(runtime::sub16(third, second));
  adjust_gain();
  return static_cast<std::uint8_t>(level_code(x) * 16 + level_code(y));
}

}  // namespace VOC_PC
