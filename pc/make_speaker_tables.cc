// Writes the speaker's tables (pc/speaker_tables.h) as a C++ header of exact
// constants, pc/speaker_table_values.h: run by the build on the build machine, so that the
// renderer's tables do not depend on the maths library of the machine it runs on. Usage:
// make_speaker_tables OUTPUT.h

#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "pc/sample_sink.h"
#include "pc/speaker_tables.h"

namespace {

using namespace pc::speaker_tables;

constexpr int half_width = step_half_width;
constexpr int taps = static_cast<int>(step_taps);
constexpr std::size_t phases = step_phases;
// Kaiser window parameter: about 100 dB of stopband from 27 kHz on, with the
// passband flat to 20 kHz.
constexpr double kaiser_beta = 10.0;
constexpr double dc_blocker_hz = 15.0;
constexpr double high_pass_hz = 120.0;
constexpr double low_pass_hz = 4800.0;

double bessel_i0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 60 && term > 1e-18 * sum; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
  }
  return sum;
}

// The low-pass impulse response: a Kaiser-windowed sinc cut off at 24 kHz.
double kernel(double t) {
  const double ratio = t / half_width;
  if (ratio <= -1.0 || ratio >= 1.0) return 0.0;
  const double sinc = t == 0.0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
  return sinc * bessel_i0(kaiser_beta * std::sqrt(1.0 - ratio * ratio)) / bessel_i0(kaiser_beta);
}

// The band-limited step on a grid of 1 / phases from -W to W, by four-point
// Gauss-Legendre integration of the kernel, less the naive step. Each tap's
// value is smooth in the phase, so interpolating between phases is safe.
std::vector<float> step_rows() {
  const std::size_t points = static_cast<std::size_t>(taps) * phases;
  std::vector<double> step(points + 1, 0.0);
  const double nodes[4] = {-0.8611363115940526, -0.3399810435848563, 0.3399810435848563,
                           0.8611363115940526};
  const double weights[4] = {0.3478548451374538, 0.6521451548625461, 0.6521451548625461,
                             0.3478548451374538};
  const double h = 1.0 / phases;
  for (std::size_t i = 0; i < points; ++i) {
    const double middle = -half_width + (static_cast<double>(i) + 0.5) * h;
    double area = 0.0;
    for (int k = 0; k < 4; ++k) area += weights[k] * kernel(middle + nodes[k] * h / 2);
    step[i + 1] = step[i] + area * h / 2;
  }
  for (double& s : step) s /= step[points];
  std::vector<float> value((phases + 1) * step_taps);
  for (std::size_t phase = 0; phase <= phases; ++phase) {
    for (int j = 0; j < taps; ++j) {
      // x = (j - W + 1) - phase / phases, at grid point (j + 1) * phases - phase.
      const std::size_t grid = static_cast<std::size_t>(j + 1) * phases - phase;
      const double naive = j >= half_width ? 1.0 : 0.0;
      value[phase * step_taps + static_cast<std::size_t>(j)] =
          static_cast<float>(step[grid] - naive);
    }
  }
  return value;
}

// The bilinear transform's frequency warping, undone at the corner.
double warped(double corner_hz) {
  return std::tan(std::numbers::pi * corner_hz / pc::output_hz);
}

// s / (s + 1) at the corner: the first-order part of the third-order
// Butterworth high-pass (its pole on the real axis).
std::array<double, 5> first_order_high_pass(double corner_hz) {
  const double k = warped(corner_hz);
  const double b0 = 1.0 / (1.0 + k);
  return {b0, -b0, 0.0, (k - 1.0) / (1.0 + k), 0.0};
}

// s^2 / (s^2 + s / q + 1) (high) or 1 / (s^2 + s / q + 1) (low) at the corner.
std::array<double, 5> second_order(double corner_hz, double q, bool high) {
  const double k = warped(corner_hz);
  const double norm = 1.0 / (1.0 + k / q + k * k);
  const double b0 = high ? norm : k * k * norm;
  return {b0, high ? -2.0 * b0 : 2.0 * b0, b0, 2.0 * (k * k - 1.0) * norm,
          (1.0 - k / q + k * k) * norm};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_speaker_tables OUTPUT.h\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out,
               "// Written by make_speaker_tables when the programs were built: do not edit.\n"
               "#pragma once\n\n#include <array>\n\n#include \"pc/speaker_tables.h\"\n\n"
               "namespace pc::speaker_tables {\n\n"
               "// [phase][tap], step_phases + 1 rows: the band-limited step at tap j\n"
               "// (which acts on sample n0 - W + 1 + j) less the naive step, which\n"
               "// rises at n0 + 1. Hexadecimal literals: each value's exact bits.\n"
               "inline constexpr std::array<float, (step_phases + 1) * step_taps> step_values{\n");
  for (const float value : step_rows()) std::fprintf(out, "    %af,\n", static_cast<double>(value));
  std::fprintf(out,
               "};\n\n// The pole of the renderer's DC blocker, a one-pole high-pass at 15 Hz.\n"
               "inline constexpr double high_pass_pole = %a;\n\n",
               std::exp(-2.0 * std::numbers::pi * dc_blocker_hz / pc::output_hz));
  // Third-order Butterworth: a real pole and a pair with q = 1; second-order
  // Butterworth: q = 1 / sqrt(2).
  const std::array<std::array<double, 5>, small_speaker_sections> designs{
      first_order_high_pass(high_pass_hz), second_order(high_pass_hz, 1.0, true),
      second_order(low_pass_hz, 1.0 / std::numbers::sqrt2, false)};
  std::fprintf(out,
               "// The small speaker's sections, each b0, b1, b2, a1, a2 with a0 = 1: a\n"
               "// third-order Butterworth high-pass at 120 Hz, then a second-order\n"
               "// Butterworth low-pass at 4.8 kHz.\n"
               "inline constexpr std::array<std::array<double, 5>, small_speaker_sections> "
               "small_speaker{{\n");
  for (const auto& c : designs) {
    std::fprintf(out, "    {%a, %a, %a, %a, %a},\n", c[0], c[1], c[2], c[3], c[4]);
  }
  std::fprintf(out, "}};\n\n}  // namespace pc::speaker_tables\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
