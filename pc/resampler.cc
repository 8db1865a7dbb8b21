#include "pc/resampler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

namespace pc {
namespace {

// Kernels for this many fractional positions between two samples, and one
// for the next sample; a position between two of them blends their outputs.
// 256 of them keep the blend's error below the window's.
constexpr std::size_t phases = 256;
constexpr int half_width = resampler::half_width;
constexpr std::size_t taps = 2 * half_width;
// A Kaiser window of beta 9: a sine up to 10 kHz comes out within 1.6e-5 of
// its ideal at every ratio the rate control uses (-90 dB against an
// amplitude of 0.5, see the resampler's test); beta 6 gave 60 dB only.
constexpr double kaiser_beta = 9.0;

double bessel_i0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 40; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
  }
  return sum;
}

struct kernel_table {
  std::array<float, (phases + 1) * taps> weights{};

  kernel_table() {
    for (std::size_t phase = 0; phase <= phases; ++phase) {
      const double offset = static_cast<double>(phase) / phases;
      double sum = 0.0;
      std::array<double, taps> row{};
      for (std::size_t tap = 0; tap < taps; ++tap) {
        // Tap 0 is the sample half_width - 1 before the position's own.
        const double x = static_cast<double>(tap) - (half_width - 1) - offset;
        const double ratio = x / half_width;
        const double window =
            ratio * ratio >= 1.0
                ? 0.0
                : bessel_i0(kaiser_beta * std::sqrt(1.0 - ratio * ratio)) / bessel_i0(kaiser_beta);
        const double sinc =
            x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
        row[tap] = window * sinc;
        sum += row[tap];
      }
      // A constant level passes unchanged at every position.
      for (std::size_t tap = 0; tap < taps; ++tap) {
        weights[phase * taps + tap] = static_cast<float>(row[tap] / sum);
      }
    }
  }
};

const kernel_table& kernels() {
  static const kernel_table table;
  return table;
}

float dot(const float* samples, const float* weights) {
  float sum = 0.0f;
  for (std::size_t tap = 0; tap < taps; ++tap) sum += samples[tap] * weights[tap];
  return sum;
}

}  // namespace

resampler::resampler() {
  restart(0.0f);
}

void resampler::prepare() {
  kernels();
}

void resampler::restart(float level) {
  std::fill(buffer_, buffer_ + half_width, level);
  held_ = half_width;
  at_ = half_width;
  fraction_ = 0.0;
}

std::size_t resampler::process(std::span<const float> in, double ratio, std::span<float> out) {
  const double step = 1.0 / ratio;
  std::size_t made = 0;
  for (std::size_t from = 0; from < in.size(); from += piece) {
    made +=
        process_piece(in.subspan(from, std::min(piece, in.size() - from)), step, out.data() + made);
  }
  return made;
}

std::size_t resampler::process_piece(std::span<const float> in, double step, float* out) {
  std::memcpy(buffer_ + held_, in.data(), in.size() * sizeof(float));
  held_ += in.size();
  std::size_t made = 0;
  if (step == 1.0 && fraction_ == 0.0 && at_ + half_width < held_) {
    // At a ratio of exactly 1 each output frame is an input sample: the
    // rate control leaves a device on the host's clock there.
    made = held_ - half_width - at_;
    std::memcpy(out, buffer_ + at_, made * sizeof(float));
    at_ += made;
  }
  const float* const weights = at_ + half_width < held_ ? kernels().weights.data() : nullptr;
  while (at_ + half_width < held_) {
    const double phase = fraction_ * phases;
    const auto row = static_cast<std::size_t>(phase);
    const auto blend = static_cast<float>(phase - static_cast<double>(row));
    const float* samples = buffer_ + (at_ + 1 - half_width);
    const float low = dot(samples, weights + row * taps);
    const float high = dot(samples, weights + (row + 1) * taps);
    out[made++] = low + blend * (high - low);
    // The whole and the fractional part apart, so that the fraction's
    // rounding does not depend on where the buffer starts.
    fraction_ += step;
    const double whole = std::floor(fraction_);
    at_ += static_cast<std::size_t>(whole);
    fraction_ -= whole;
  }
  // Keep what the next output frame needs.
  const std::size_t drop = at_ + 1 - half_width;
  std::memmove(buffer_, buffer_ + drop, (held_ - drop) * sizeof(float));
  held_ -= drop;
  at_ -= drop;
  return made;
}

}  // namespace pc
