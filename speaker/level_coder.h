// The arithmetic that VOC_PC.HALVE runs over a block, one output byte at a
// time: differences between neighbouring samples, scaled by a gain, offset
// to the rest value 128, clipped to 0..255 with the clipped part carried into
// the next value, and turned into speaker level codes. It stands apart from
// the block so that the gain and the clip score can be followed byte by byte.
// All of it is checked 16-bit arithmetic: a result outside 16 bits would
// raise NUMERIC_ERROR.
#pragma once

#include <cstdint>

namespace VOC_PC {

inline constexpr std::int16_t lowest_gain = 4;
inline constexpr std::int16_t starting_gain = 8;
inline constexpr std::int16_t highest_gain = 32;

// RATE × 819 / 4096 rounded to the nearest whole number, halves upward: the
// clip score at which the gain changes, about a fifth of the rate (0.2 s of
// sound without clipping raises the gain by one step).
std::int16_t clip_threshold(std::int16_t RATE);

// The code of a value 0..255: its level is (value + 7) / 16, at most 15;
// levels 8 to 15 are codes 0 to 7 and levels 0 to 7 codes 15 down to 8.
std::uint8_t level_code(std::int16_t value);

struct level_coder {
  std::int16_t threshold = 0;
  bool auto_gain = true;
  std::int16_t gain = starting_gain;
  std::int16_t carry = 0;       // the part of the last value outside 0..255
  std::int16_t clip_score = 0;  // +10 per clipped value, -1 per value that fit

  // The output byte for three neighbouring samples: the code of the first
  // difference in the high nibble, of the second in the low nibble; then the
  // gain step, which takes effect from the next byte on.
  std::uint8_t code_byte(std::uint8_t first, std::uint8_t second, std::uint8_t third);

  // One difference: the clipped value 0..255, the carry and the clip score.
  std::int16_t value(std::int16_t difference);
  void adjust_gain();
};

}  // namespace VOC_PC
