// Where the rendered speaker sound goes: 48 kHz mono float samples, numbered
// from emulated time 0 (sample n is due n / 48000 s after cycle 0).
#pragma once

#include <cstdint>
#include <span>

namespace pc {

inline constexpr std::uint32_t output_hz = 48'000;

class sample_sink {
 public:
  virtual ~sample_sink() = default;

  // Samples from number `first` on; each call continues the previous one.
  // `settled`: no speaker edge acts on the samples after these, so until the
  // next edge the sound only decays through the high-pass filter.
  virtual void write(std::uint64_t first, std::span<const float> samples, bool settled) = 0;
  // `count` samples of exact silence from number `first` on: the speaker has
  // rested long enough for the filter to reach 0.
  virtual void silence(std::uint64_t first, std::uint64_t count) = 0;
};

}  // namespace pc
