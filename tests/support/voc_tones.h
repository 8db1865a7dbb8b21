// Sound blocks of a steady tone for the render's tests: unpacked 8-bit
// samples of a sine, so that every level period moves the speaker.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

#include "tests/support/voc_bytes.h"

namespace voc_tones {

// Time constant 131: 1,000,000 / (256 - 131) = 8000 samples per second.
inline constexpr std::uint8_t tc_8000 = 131;
inline constexpr double rate_hz = 8000.0;

// A VOICE_DATA block of `count` samples of a 440 Hz sine at 8000 Hz.
inline voc_bytes::builder& tone(voc_bytes::builder& file, std::size_t count, double hz = 440.0) {
  file.u8(1).u24(static_cast<std::uint32_t>(count + 2)).u8(tc_8000).u8(0);
  for (std::size_t i = 0; i < count; ++i) {
    const double phase = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate_hz;
    file.u8(static_cast<std::uint8_t>(std::lround(128 + 60 * std::sin(phase))));
  }
  return file;
}

// A silence of `seconds` (whole periods at 8000 Hz).
inline voc_bytes::builder& pause(voc_bytes::builder& file, double seconds) {
  return file.silence(static_cast<std::uint16_t>(std::lround(seconds * rate_hz) - 1), tc_8000);
}

// The ideal length in seconds of `count` unpacked samples at 8000 Hz: pieces
// of at most 20000 samples, each halved to (size - 1) / 2 bytes of two level
// codes, each code one PERIOD of 1193180 / 8000 = 149 timer cycles.
inline double ideal_seconds(std::size_t count) {
  double cycles = 0;
  for (std::size_t left = count; left > 0;) {
    const std::size_t piece = left < 20000 ? left : 20000;
    cycles += 2.0 * static_cast<double>((piece - 1) / 2) * 149.0;
    left -= piece;
  }
  return cycles / 1193180.0;
}

}  // namespace voc_tones
