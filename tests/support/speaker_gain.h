// The speaker model's gain at one frequency, measured as a listener would:
// a sine through the model, its amplitude after the model has settled,
// against the amplitude put in. And the gains that the small speaker should
// show, with how far each may stray.
#pragma once

#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

#include "pc/sample_sink.h"
#include "pc/speaker_model.h"

namespace bench {

struct gain_target {
  double hz;
  double gain_db;
  double tolerance_db;
};

// The bilinear transform squeezes the response towards 24 kHz, so the
// low-pass falls faster near the top than the analog corner's slope; 10 kHz
// allows for that.
inline constexpr std::array<gain_target, 6> small_speaker_targets{{
    {50, -22.8, 0.5},
    {120, -3.0, 0.5},
    {440, 0.0, 0.5},
    {1000, 0.0, 0.5},
    {4800, -3.0, 0.5},
    {10000, -13.0, 2.5},
}};

// A whole-hertz sine of amplitude 0.5: half a second to settle, then one
// second (a whole number of periods) whose component at `hz` is taken.
inline double measured_gain_db(pc::speaker_model::kind kind, double hz) {
  constexpr std::size_t settle = pc::output_hz / 2, span = pc::output_hz;
  constexpr double amplitude = 0.5;
  std::vector<float> samples(settle + span);
  for (std::size_t n = 0; n < samples.size(); ++n) {
    const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(n) / pc::output_hz;
    samples[n] = static_cast<float>(amplitude * std::sin(phase));
  }
  pc::speaker_model model(kind);
  model.process(samples);
  std::complex<double> sum = 0.0;
  for (std::size_t n = settle; n < samples.size(); ++n) {
    const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(n) / pc::output_hz;
    sum += static_cast<double>(samples[n]) * std::polar(1.0, -phase);
  }
  const double measured = 2.0 * std::abs(sum) / static_cast<double>(span);
  return 20.0 * std::log10(measured / amplitude);
}

}  // namespace bench
