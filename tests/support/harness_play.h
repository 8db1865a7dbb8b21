// Plays packed level codes through the speaker unit on the render harness.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "pc/render_harness.h"
#include "speaker/pc_clock.h"
#include "speaker/pc_sound.h"
#include "tests/support/sample_files.h"

namespace bench {

struct rendering {
  testing_support::memory_sink sink;
  std::vector<std::uint64_t> edges;
};

// Starts the units as the program does, then plays `bytes` at `rate` in
// buffers of at most 20000 bytes, as the sample playback hands them over.
inline void play_on_harness(rendering& out, const std::vector<std::uint8_t>& bytes,
                            std::uint16_t rate, bool log_edges = false) {
  pc::render_harness harness(out.sink);
  if (log_edges) harness.log_edges(&out.edges);
  pc::install(harness.ports());
  PC_SOUND::START_UP();
  PC_CLOCK::START_UP();
  PC_SOUND::SET_RATE(rate);
  for (std::size_t at = 0; at < bytes.size(); at += 20000) {
    const auto count = static_cast<std::uint16_t>(std::min<std::size_t>(20000, bytes.size() - at));
    PC_SOUND::PLAY_NIBBLES(bytes.data() + at, count);
  }
  harness.finish();
}

// The level code of a level 0 to 15.
inline std::uint8_t code_of(int level) {
  return static_cast<std::uint8_t>(level >= 8 ? level - 8 : 15 - level);
}

// A test signal as packed codes: tones at 300, 1100 and 2700 Hz (at 8000
// samples per second; scaled for other rates), quantized to 16 levels.
inline std::vector<std::uint8_t> tones(std::uint16_t rate, double seconds) {
  const auto count = static_cast<std::size_t>(seconds * rate / 2);
  std::vector<std::uint8_t> bytes(count);
  const double scale = rate / 8000.0;
  auto level = [&](std::size_t n) {
    const double t = static_cast<double>(n) / rate;
    const double v = 0.45 * std::sin(2 * std::numbers::pi * 300 * scale * t) +
                     0.3 * std::sin(2 * std::numbers::pi * 1100 * scale * t) +
                     0.2 * std::sin(2 * std::numbers::pi * 2700 * scale * t);
    return std::clamp(static_cast<int>(std::lround(7.5 + 7.5 * v)), 0, 15);
  };
  for (std::size_t i = 0; i < count; ++i) {
    bytes[i] = static_cast<std::uint8_t>(code_of(level(2 * i)) << 4 | code_of(level(2 * i + 1)));
  }
  return bytes;
}

}  // namespace bench
