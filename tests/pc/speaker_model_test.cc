#include "pc/speaker_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <numbers>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "tests/support/speaker_gain.h"

namespace {

using kind = pc::speaker_model::kind;

// A sound as the renderer gives it: noise bursts and steps, with rests.
std::vector<float> busy_signal(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  std::vector<float> samples(count);
  for (std::size_t n = 0; n < count; ++n) {
    const bool rest = (n / 3000) % 3 == 2;
    samples[n] = rest ? 0.0f : ((n / 700) % 2 == 0 ? noise(random) : 0.8f);
  }
  return samples;
}

// The response that the bilinear transform of a third-order Butterworth
// high-pass at 120 Hz and a second-order Butterworth low-pass at 4.8 kHz,
// both pre-warped at their corners, has at `hz`: the analog magnitudes at
// the warped frequency.
double designed_gain_db(double hz) {
  auto warped = [](double f) { return std::tan(std::numbers::pi * f / 48000.0); };
  const double high = warped(120.0) / warped(hz), low = warped(hz) / warped(4800.0);
  return -10.0 * std::log10((1.0 + std::pow(high, 6)) * (1.0 + std::pow(low, 4)));
}

TEST(SpeakerModel, SmallSpeakerGainsMeetTheTargetsAndTheDesign) {
  for (const bench::gain_target& target : bench::small_speaker_targets) {
    SCOPED_TRACE(target.hz);
    const double measured = bench::measured_gain_db(kind::small, target.hz);
    EXPECT_NEAR(measured, target.gain_db, target.tolerance_db);
    EXPECT_NEAR(measured, designed_gain_db(target.hz), 0.01);
  }
  // Far outside the band, where a wrong order or corner shows most.
  for (double hz : {20.0, 30.0, 7000.0, 15000.0, 20000.0}) {
    SCOPED_TRACE(hz);
    EXPECT_NEAR(bench::measured_gain_db(kind::small, hz), designed_gain_db(hz), 0.05);
  }
}

TEST(SpeakerModel, FlatLeavesTheSamplesAsTheyAre) {
  const std::vector<float> original = busy_signal(20000, 1);
  std::vector<float> samples = original;
  pc::speaker_model flat(kind::flat);
  flat.process(samples);
  EXPECT_EQ(samples, original);
  EXPECT_EQ(flat.model(), kind::flat);
  EXPECT_EQ(pc::speaker_model().model(), kind::small);
}

TEST(SpeakerModel, ParsesOnlyItsTwoNames) {
  struct Case {
    std::string_view name;
    std::optional<kind> parsed;
  };
  for (const Case& c : {Case{"small", kind::small}, Case{"flat", kind::flat}, Case{"", {}},
                        Case{"Small", {}}, Case{"small ", {}}, Case{"flatten", {}}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pc::speaker_model::parse(c.name), c.parsed);
  }
}

TEST(SpeakerModel, ConstantInputComesToExactRestWithoutDenormals) {
  pc::speaker_model model(kind::small);
  std::vector<float> samples(pc::output_hz, 0.5f);
  model.process(samples);
  EXPECT_NE(samples.front(), 0.0f);
  EXPECT_EQ(samples.back(), 0.0f);
  // Then zeros: the step back down decays to exact 0 as well.
  std::vector<float> zeros(pc::output_hz, 0.0f);
  model.process(zeros);
  EXPECT_NE(zeros.front(), 0.0f);
  EXPECT_EQ(zeros.back(), 0.0f);
  for (const std::vector<float>* part : {&samples, &zeros}) {
    for (float s : *part) ASSERT_NE(std::fpclassify(s), FP_SUBNORMAL);
  }
  EXPECT_TRUE(model.quiet(1e-30f));
}

TEST(SpeakerModel, QuietHoldsFromWhenItTurnsTrue) {
  for (float level : {0.1f, 0.001f, 1e-6f}) {
    SCOPED_TRACE(level);
    pc::speaker_model model(kind::small);
    std::vector<float> sound = busy_signal(12000, 2);
    model.process(sound);
    ASSERT_FALSE(model.quiet(level));
    // Zeros one at a time until quiet, then a second more of them.
    for (std::size_t waited = 0; !model.quiet(level); ++waited) {
      ASSERT_LT(waited, pc::output_hz) << "never quiet";
      float zero = 0.0f;
      model.process({&zero, 1});
    }
    std::vector<float> after(pc::output_hz, 0.0f);
    model.process(after);
    for (float s : after) ASSERT_LT(std::fabs(s), level);
  }
}

TEST(SpeakerModel, QuietSeesTheLastOutputOfTheFlatModel) {
  pc::speaker_model flat(kind::flat);
  EXPECT_TRUE(flat.quiet(0.001f));
  std::vector<float> samples{0.0f, 0.3f, 0.002f};
  flat.process(samples);
  EXPECT_FALSE(flat.quiet(0.001f));
  EXPECT_TRUE(flat.quiet(0.01f));
}

TEST(SpeakerModel, ResetGivesTheSameOutputAsANewModel) {
  pc::speaker_model used(kind::small);
  std::vector<float> first = busy_signal(5000, 3);
  used.process(first);
  used.reset();
  EXPECT_TRUE(used.quiet(1e-30f));
  std::vector<float> again = busy_signal(5000, 4), fresh = again;
  used.process(again);
  pc::speaker_model(kind::small).process(fresh);
  EXPECT_EQ(again, fresh);
}

}  // namespace
