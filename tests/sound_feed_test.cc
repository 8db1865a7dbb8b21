// The samples' way to the device on fake host time: the queue's states, the
// fixed latency, and the queue kept within bounds when the device's clock and
// the host's differ. The drift rule itself may change; these tests hold the
// bounds any rule must keep.
#include "pc/sound_feed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "pc/latency_policy.h"
#include "pc/sample_queue.h"
#include "pc/speaker_renderer.h"
#include "tests/support/fake_host_time.h"

namespace {

constexpr std::int64_t ms = 1'000'000;
constexpr std::size_t block = pc::speaker_renderer::block_samples;
constexpr std::uint64_t device_frames = 240;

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
  const auto pole = static_cast<float>(pc::speaker_renderer::high_pass_pole);
  EXPECT_EQ(out[2], 0.4f);
  EXPECT_FLOAT_EQ(out[3], 0.4f * pole);
  EXPECT_FLOAT_EQ(out[5], 0.4f * pole * pole * pole);
}

TEST(SampleQueue, ALeadInComesFirstAndStopSilencesAtOnce) {
  pc::sample_queue queue;
  queue.lead_in(3);
  const std::vector<float> sound(4, 0.5f);
  queue.push(sound, false);
  EXPECT_EQ(queue.queued(), 7u);
  EXPECT_EQ(pulled(queue, 5), (std::vector<float>{0, 0, 0, 0.5f, 0.5f}));
  queue.stop();
  EXPECT_EQ(pulled(queue, 3), (std::vector<float>{0, 0, 0}));
}

TEST(SampleQueue, AFullRingTakesWhatFits) {
  pc::sample_queue queue;
  const std::vector<float> lots(pc::sample_queue::capacity - 10, 0.1f);
  EXPECT_EQ(queue.push(lots, false), lots.size());
  EXPECT_EQ(queue.push(std::vector<float>(25, 0.1f), false), 10u);
  EXPECT_EQ(queue.push_silence(5), 0u);
}

// A run of the real-time path on fake time. The render side hands on each
// block of 256 samples at the next 8 ms tick after its emulated time has
// passed; a device whose clock runs `speed` times as fast as the host's takes
// 240 frames each of its 5 ms periods, from the start.
class simulated_run {
 public:
  explicit simulated_run(double device_speed) : speed_(device_speed) {}

  // `ends`: the speaker settles after the last block.
  void sound(double seconds, bool ends = true) { render(seconds, true, ends); }
  void silence(double seconds) { render(seconds, false, true); }
  // The render side hands on nothing for this long; the device goes on.
  void stall(std::int64_t ns) { run_device_until(time_.now_ns() + ns); }

  // Waits until the queue has played out, as at the end of a run.
  void drain() { feed_.drain(); }

  // The most and the fewest frames queued at a device period while sounding.
  std::uint64_t most_queued() const { return most_queued_; }
  std::uint64_t fewest_queued() const { return fewest_queued_; }
  std::uint64_t queued() const { return queue_.queued(); }
  // How long after its emulated time the first sound was heard.
  std::optional<std::int64_t> first_latency_ns() const { return first_latency_ns_; }

  fake::host_time time_;
  pc::real_time_pacer pacer_{time_, 0};
  pc::sample_queue queue_;
  pc::sound_feed feed_{time_, pacer_, queue_};

 private:
  static float tone(std::uint64_t sample) { return (sample / 48) % 2 == 0 ? 0.25f : -0.25f; }

  void render(double seconds, bool sounding, bool ends) {
    const std::uint64_t end = next_sample_ + static_cast<std::uint64_t>(seconds * 48000);
    std::vector<float> samples(block);
    while (next_sample_ < end) {
      const std::int64_t tick = time_.now_ns() + 8 * ms;
      run_device_until(tick);
      while (next_sample_ < end && pacer_.due_ns_of_sample(next_sample_ + block) <= tick) {
        if (sounding) {
          for (std::size_t i = 0; i < block; ++i) samples[i] = tone(next_sample_ + i);
          if (!first_sound_) first_sound_ = next_sample_;
          feed_.write(next_sample_, samples, ends && next_sample_ + block >= end);
        } else {
          feed_.silence(next_sample_, block);
        }
        next_sample_ += block;
      }
      sounding_ = sounding;
    }
  }

  void run_device_until(std::int64_t until_ns) {
    for (;;) {
      const auto due = static_cast<std::int64_t>(static_cast<double>(periods_) * 5.0 * ms / speed_);
      const std::int64_t at = pacer_.due_ns_of_sample(0) + due;
      if (at > until_ns) break;
      time_.advance(at - time_.now_ns());
      pull(at);
    }
    time_.advance(until_ns - time_.now_ns());
  }

  void pull(std::int64_t at) {
    ++periods_;
    if (sounding_) {
      most_queued_ = std::max(most_queued_, queue_.queued());
      fewest_queued_ = std::min(fewest_queued_, queue_.queued());
    }
    std::vector<float> out(device_frames);
    queue_.pull(out);
    if (first_latency_ns_ || !first_sound_) return;
    const auto loud = std::find_if(out.begin(), out.end(), [](float s) { return s > 0.1f; });
    if (loud == out.end()) return;
    const std::int64_t heard = at + (loud - out.begin()) * ms / 48;
    first_latency_ns_ = heard - pacer_.due_ns_of_sample(*first_sound_);
  }

  double speed_;
  std::uint64_t periods_ = 0;
  std::uint64_t next_sample_ = 0;
  bool sounding_ = false;
  std::optional<std::uint64_t> first_sound_;
  std::optional<std::int64_t> first_latency_ns_;
  std::uint64_t most_queued_ = 0;
  std::uint64_t fewest_queued_ = UINT64_MAX;
};

const std::uint64_t target = pc::latency::target_frames();

TEST(SoundFeed, ASoundIsHeardTheTargetLatencyAfterItsEmulatedTime) {
  simulated_run run(1.0);
  run.silence(0.1);
  run.sound(0.5);
  ASSERT_TRUE(run.first_latency_ns());
  // Within one device period after the target.
  EXPECT_GE(*run.first_latency_ns(), pc::latency::target_ns);
  EXPECT_LE(*run.first_latency_ns(), pc::latency::target_ns + 5 * ms);
  EXPECT_EQ(run.queue_.underruns(), 0u);
}

TEST(SoundFeed, TheQueueStaysWithinBoundsWhenTheDeviceClockIsOff) {
  struct Case {
    double speed;
    bool never_runs_dry;
  } cases[] = {{0.999, true}, {0.99, true}, {1.001, false}, {1.01, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    simulated_run run(c.speed);
    run.sound(60);
    // Past the target by at most the excess that leaves samples out of a
    // sound, and a block and a device period on top.
    EXPECT_LE(run.most_queued(), 6 * target + 2 * block + device_frames);
    if (c.never_runs_dry) {
      EXPECT_GT(run.fewest_queued(), 0u);
      EXPECT_EQ(run.queue_.underruns(), 0u);
    }
  }
}

TEST(SoundFeed, ASilenceGivesBackWhatASlowDeviceLetTheQueueGrow) {
  simulated_run run(0.99);
  run.sound(10);
  ASSERT_GT(run.queued(), target + target / 2);
  run.silence(1);
  EXPECT_LE(run.queued(), target + block + device_frames);
}

TEST(SoundFeed, AfterAnUnderrunTheLateSamplesAreDroppedAndTheLatencyComesBack) {
  simulated_run run(1.0);
  run.sound(1, false);
  run.stall(60 * ms);
  run.sound(1);
  EXPECT_EQ(run.queue_.underruns(), 1u);
  // What the stall (and the render tick after it) kept back beyond the
  // target's cover came too late to play.
  EXPECT_GE(run.feed_.late_samples(), 20u * 48);
  EXPECT_LE(run.feed_.late_samples(), 40u * 48);
  EXPECT_NEAR(static_cast<double>(run.queued()), static_cast<double>(target),
              static_cast<double>(block + device_frames));
}

TEST(SoundFeed, WithoutADeviceTheQueuePlaysOutInTheHostsTime) {
  fake::host_time time;
  pc::real_time_pacer pacer(time, 0);
  pc::sample_queue queue;
  pc::sound_feed feed(time, pacer, queue);
  feed.play_unheard();
  const std::vector<float> samples(block, 0.25f);
  std::uint64_t next = 0;
  for (; next < 48000; next += block) {
    time.advance(pacer.due_ns_of_sample(next + block) - time.now_ns());
    feed.write(next, samples, false);
    ASSERT_LE(queue.queued(), target + block);
  }
  feed.drain();
  // The last sample plays the target latency after its emulated time.
  EXPECT_NEAR(static_cast<double>(time.now_ns() - pacer.due_ns_of_sample(next)),
              static_cast<double>(pc::latency::target_ns), 1.0 * ms);
}

}  // namespace
