// The queue between the renderer and the device: what it hands out when it
// runs dry or has a gap, the lead-in, a full ring, the fade of a stop, the
// end of a finished queue and a post filter.
#include "pc/sample_queue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>
#include <vector>

#include "pc/speaker_renderer.h"

namespace {

// The fade's gain with `left` of its 192 frames still to come: a raised
// cosine, whose last step to silence (from full scale) stays below -60 dBFS.
float raised_cosine(std::size_t left) {
  return static_cast<float>(0.5 -
                            0.5 * std::cos(std::numbers::pi * static_cast<double>(left) / 192));
}
static_assert(pc::sample_queue::ramp_frames == 192);

const float pole = static_cast<float>(pc::speaker_renderer::high_pass_pole);

std::vector<float> pulled(pc::sample_queue& queue, std::size_t count) {
  std::vector<float> out(count, 99.0f);
  queue.pull(out);
  return out;
}

TEST(SampleQueue, RunningOutIsAnUnderrunOnlyWhileTheSpeakerSounds) {
  pc::sample_queue queue;
  pulled(queue, 16);
  EXPECT_EQ(queue.last_state(), pc::sample_queue::state::resting);

  const std::vector<float> sound(8, 0.25f);
  queue.push(sound, false);
  EXPECT_EQ(queue.queued(), 8u);
  pulled(queue, 4);
  EXPECT_EQ(queue.last_state(), pc::sample_queue::state::playing);
  pulled(queue, 16);
  EXPECT_EQ(queue.last_state(), pc::sample_queue::state::starved);
  pulled(queue, 16);
  EXPECT_EQ(queue.underruns(), 1u);

  queue.push(sound, true);
  pulled(queue, 16);
  EXPECT_EQ(queue.last_state(), pc::sample_queue::state::resting);
  EXPECT_EQ(queue.underruns(), 1u);
}

TEST(SampleQueue, AGapContinuesAsTheRestingSpeakerDecays) {
  pc::sample_queue queue;
  const std::vector<float> sound{0.1f, 0.2f, 0.4f};
  queue.push(sound, false);
  const std::vector<float> out = pulled(queue, 6);
  EXPECT_EQ(out[2], 0.4f);
  EXPECT_FLOAT_EQ(out[3], 0.4f * pole);
  EXPECT_FLOAT_EQ(out[5], 0.4f * pole * pole * pole);
}

TEST(SampleQueue, ALeadInComesFirst) {
  pc::sample_queue queue;
  queue.lead_in(3);
  const std::vector<float> sound(4, 0.5f);
  queue.push(sound, false);
  EXPECT_EQ(queue.queued(), 7u);
  EXPECT_EQ(pulled(queue, 5), (std::vector<float>{0, 0, 0, 0.5f, 0.5f}));
}

TEST(SampleQueue, AFullRingTakesWhatFits) {
  pc::sample_queue queue;
  const std::vector<float> lots(pc::sample_queue::capacity - 10, 0.1f);
  EXPECT_EQ(queue.push(lots, false), lots.size());
  EXPECT_EQ(queue.push(std::vector<float>(25, 0.1f), false), 10u);
  EXPECT_EQ(queue.push_silence(5), 0u);
}

// A stop turns what the consumer has not handed out into a ramp: the output
// it would have given, times a gain falling to 0 over 192 frames, then exact
// zeros; whether the stop comes while samples play or while the speaker
// decays, and whatever the pulls' sizes.
TEST(SampleQueue, AStopFadesTheOutputOutOverTheRamp) {
  struct Case {
    const char* name;
    std::size_t queued;  // frames of a 1 kHz sine of 0.4 queued; the decay after them
    std::size_t first_pull;
  } cases[] = {{"while playing", 2000, 100}, {"while decaying", 150, 7}, {"one pull", 2000, 480}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> sound(c.queued);
    for (std::size_t i = 0; i < sound.size(); ++i) {
      sound[i] = static_cast<float>(
          0.4 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i + 10) / 48000));
    }
    pc::sample_queue stopped, going_on;
    for (pc::sample_queue* queue : {&stopped, &going_on}) {
      queue->push(sound, false);
      pulled(*queue, 100);
    }
    const std::vector<float> would_be = pulled(going_on, 600);
    stopped.stop();
    EXPECT_FALSE(stopped.ramp_done());
    std::vector<float> out = pulled(stopped, c.first_pull);
    EXPECT_EQ(stopped.ramp_done(), c.first_pull >= pc::sample_queue::ramp_frames);
    const std::vector<float> rest = pulled(stopped, 600 - c.first_pull);
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_TRUE(stopped.ramp_done());
    for (std::size_t i = 0; i < out.size(); ++i) {
      const float gain = i < 192 ? raised_cosine(191 - i) : 0.0f;
      ASSERT_NEAR(out[i], would_be[i] * gain, 1e-6f) << i;
      if (i >= 192) {
        ASSERT_EQ(out[i], 0.0f) << i;
      }
    }
    EXPECT_EQ(pulled(stopped, 10), std::vector<float>(10, 0.0f));
  }
}

// After finish(), once the queue has played and the resting decay is below
// the quiet level in what the consumer hands out, exact zeros; not a pull
// earlier, not one later.
TEST(SampleQueue, AFinishedQueueFallsSilentOnceItsDecayIsQuiet) {
  pc::sample_queue queue;
  queue.push(std::vector<float>(1000, 0.4f), false);
  queue.finish();
  std::vector<float> heard;
  while (!queue.silent()) {
    ASSERT_LT(heard.size(), 48000u);
    const std::vector<float> out = pulled(queue, 240);
    heard.insert(heard.end(), out.begin(), out.end());
  }
  EXPECT_LT(std::fabs(heard.back()), pc::sample_queue::quiet_level);
  EXPECT_GE(std::fabs(heard[heard.size() - 241]), pc::sample_queue::quiet_level);
  // From 0.4 through the 15 Hz pole: some 3050 frames after the last sample.
  const double decay = std::log(0.4 / pc::sample_queue::quiet_level) / -std::log(pole);
  EXPECT_NEAR(static_cast<double>(heard.size()), 1000 + decay, 240);
  EXPECT_EQ(pulled(queue, 240), std::vector<float>(240, 0.0f));
}

// Halves what it is given and says it is quiet when told.
class halving_filter final : public pc::post_filter {
 public:
  void process(std::span<float> samples) noexcept override {
    for (float& sample : samples) sample *= 0.5f;
    processed += samples.size();
  }
  bool quiet(float level) const noexcept override { return settled && level > 0; }
  std::size_t processed = 0;
  bool settled = false;
};

TEST(SampleQueue, APostFilterHearsEverythingAndTheRampComesAfterIt) {
  pc::sample_queue queue;
  halving_filter filter;
  queue.set_post_filter(&filter);
  pulled(queue, 4);
  queue.lead_in(2);
  queue.push(std::vector<float>{0.5f, 0.5f}, true);
  // The lead-in, the samples and the decay after them, all through it.
  const std::vector<float> out = pulled(queue, 6);
  EXPECT_EQ(filter.processed, 10u);
  EXPECT_EQ(out, (std::vector<float>{0, 0, 0.25f, 0.25f, 0.25f * pole, 0.25f * pole * pole}));

  // The end waits for the filter's state as well as for its output.
  queue.finish();
  for (int i = 0; i < 40; ++i) pulled(queue, 480);
  EXPECT_FALSE(queue.silent());
  filter.settled = true;
  pulled(queue, 480);
  EXPECT_TRUE(queue.silent());

  pc::sample_queue stopped;
  stopped.set_post_filter(&filter);
  stopped.push(std::vector<float>(400, 0.5f), false);
  stopped.stop();
  const std::vector<float> ramp = pulled(stopped, 2);
  EXPECT_FLOAT_EQ(ramp[0], 0.25f * raised_cosine(191));
  EXPECT_FLOAT_EQ(ramp[1], 0.25f * raised_cosine(190));
}

}  // namespace
