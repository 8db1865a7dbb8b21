// The resampler on its own: a stream squeezed or stretched by a fraction of a
// percent keeps its waveform, whatever the pieces it comes in.
#include "pc/resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace {

std::vector<float> resampled(const std::vector<float>& in, double ratio, std::size_t piece) {
  pc::resampler resampler;
  resampler.restart(in.front());
  std::vector<float> out;
  std::vector<float> made(pc::resampler::most_output(piece));
  for (std::size_t from = 0; from < in.size(); from += piece) {
    const std::size_t count = std::min(piece, in.size() - from);
    const std::size_t n =
        resampler.process(std::span<const float>(in.data() + from, count), ratio, made);
    out.insert(out.end(), made.begin(), made.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return out;
}

std::vector<float> sine(double hz, std::size_t count) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = static_cast<float>(
        0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 48000));
  }
  return out;
}

TEST(Resampler, AtRatioOneTheStreamPassesUnchanged) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> level(-0.5f, 0.5f);
  std::vector<float> in(5000);
  for (float& sample : in) sample = level(random);
  const std::vector<float> out = resampled(in, 1.0, 256);
  // All but the inputs held back for the look-ahead.
  ASSERT_EQ(out.size(), in.size() - pc::resampler::half_width);
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], in[i], 1e-6f) << i;
}

// Frame k of the output lies at input position k / ratio: a sine in comes
// out as the same sine at that position, to better than -80 dB of its
// amplitude up to 10 kHz.
TEST(Resampler, ASineKeepsItsWaveformAtEveryRatio) {
  struct Case {
    double ratio;
    double hz;
  } cases[] = {{0.995, 440}, {0.995, 10000}, {0.9997, 3000}, {1.003, 1000},
               {1.005, 440}, {1.005, 10000}, {1.02, 6000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ratio << " " << c.hz);
    const std::vector<float> out = resampled(sine(c.hz, 48000), c.ratio, 256);
    EXPECT_NEAR(static_cast<double>(out.size()), 48000 * c.ratio, pc::resampler::half_width + 1);
    double worst = 0;
    // Past the start, where the level held before the stream is no sine.
    for (std::size_t k = 64; k < out.size(); ++k) {
      const double at = static_cast<double>(k) / c.ratio;
      const double ideal = 0.5 * std::sin(2 * std::numbers::pi * c.hz * at / 48000);
      worst = std::max(worst, std::fabs(out[k] - ideal));
    }
    EXPECT_LT(worst, 0.5e-4);
  }
}

TEST(Resampler, ThePiecesTheStreamComesInDoNotChangeIt) {
  const std::vector<float> in = sine(2500, 9000);
  const std::vector<float> whole = resampled(in, 1.0042, 256);
  for (const std::size_t piece : {1, 7, 255, 1000}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(resampled(in, 1.0042, piece), whole);
  }
}

}  // namespace
