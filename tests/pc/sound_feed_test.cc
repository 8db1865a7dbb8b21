// The samples' way to the device on simulated host time: the fixed
// latency, the rate control that follows a device's clock, stalls, the end
// and the stop.
#include "pc/sound_feed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "pc/rate_control.h"
#include "pc/sample_queue.h"
#include "pc/speaker_renderer.h"
#include "tests/support/audio_simulation.h"
#include "tests/support/fake_host_time.h"

namespace {

// How closely a drifting device's latency is held: the rate control's dead
// band and two milliseconds.
constexpr double held = pc::rate_control::dead_band_frames / 48 + 2.0;

constexpr std::int64_t ms = 1'000'000;
constexpr std::size_t block = pc::speaker_renderer::block_samples;
const float pole = static_cast<float>(pc::speaker_renderer::high_pass_pole);
const std::uint64_t target = static_cast<std::uint64_t>(pc::frames_in(pc::queue_target_ns));

using run = testing_support::audio_simulation;

// The frames of `heard` louder than a tenth of full scale, as runs parted by
// at least `gap` quieter frames: each run's first and last frame.
struct span_of_sound {
  std::size_t first, last;
};
std::vector<span_of_sound> sounds_in(const std::vector<float>& heard, std::size_t gap = 2400) {
  std::vector<span_of_sound> found;
  for (std::size_t i = 0; i < heard.size(); ++i) {
    if (std::fabs(heard[i]) <= 0.1f) continue;
    if (found.empty() || i - found.back().last > gap) {
      found.push_back({i, i});
    } else {
      found.back().last = i;
    }
  }
  return found;
}

TEST(SoundFeed, ASoundIsHeardTheTargetLatencyAfterItsEmulatedTime) {
  run sim(1.0, 240);
  sim.silence(0.1);
  const std::uint64_t first = sim.next_sample();
  sim.sound(0.5);
  const std::vector<span_of_sound> sounds = sounds_in(sim.heard());
  ASSERT_EQ(sounds.size(), 1u);
  const std::int64_t latency = sim.played_ns(sounds[0].first) - sim.due_ns(first);
  // Within one device period after the target.
  EXPECT_GE(latency, pc::queue_target_ns);
  EXPECT_LE(latency, pc::queue_target_ns + 5 * ms);
  EXPECT_EQ(sim.queue.underruns(), 0u);
}

// A device that takes 50 ms at once, with the target and allowance the host
// gives for it (70 ms: a period, the render side's tick, and a margin): each
// sound is heard that target after its emulated time, plus what the device
// holds of a period, whole, with no cut and no underrun.
TEST(SoundFeed, ADeviceWithLongPeriodsPlaysEachSoundWhole) {
  for (const double speed : {1.0, 0.997, 1.003}) {
    SCOPED_TRACE(speed);
    run sim(speed, 2400);
    sim.feed.suit_device(70 * ms, 2400);
    sim.silence(0.1);
    const std::uint64_t first = sim.next_sample();
    sim.sound(10);
    const std::uint64_t emulated = sim.next_sample() - first;
    sim.stall(200 * ms);
    const std::vector<span_of_sound> sounds = sounds_in(sim.heard());
    ASSERT_EQ(sounds.size(), 1u);
    const std::int64_t latency = sim.played_ns(sounds[0].first) - sim.due_ns(first);
    EXPECT_GE(latency, 70 * ms);
    EXPECT_LE(latency, 125 * ms);
    const double on_device = static_cast<double>(sounds[0].last + 1 - sounds[0].first) / speed;
    // The ratio follows a device that is off only once the latency has
    // moved by the allowance: until then the sound is off by as much as the
    // device, within the ratio's range.
    EXPECT_NEAR(on_device / static_cast<double>(emulated), 1.0,
                speed == 1.0 ? 0.001 : pc::rate_control::ratio_limit);
    EXPECT_EQ(sim.queue.underruns(), 0u);
    EXPECT_EQ(sim.feed.cuts(), 0u);
    EXPECT_EQ(sim.feed.behind_frames(), 0u);
  }
}

// A device behind a sound server whose graph takes 2048 frames a cycle: it
// takes two or three periods at once, more than the base target holds. At the base target the
// queue runs dry; at the target its spread calls for, measured in the rest
// before the sound, each sound plays whole. On a server whose graph takes
// what a period holds, the spread keeps the base target.
TEST(SoundFeed, ThroughAServerOfLargeCyclesTheTargetTheSpreadCallsForPlaysWhole) {
  struct Case {
    std::size_t cycle;
    bool suited;
    bool runs_dry;
  } cases[] = {{2048, false, true}, {2048, true, false}, {960, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cycle << (c.suited ? " suited" : ""));
    run sim(1.0, 960, c.cycle);
    sim.silence(0.15);
    const std::int64_t wanted = pc::target_for_spread(pc::queue_target_ns, sim.spread.largest());
    if (c.cycle == 960) {
      EXPECT_EQ(wanted, pc::queue_target_ns);
    }
    if (c.suited) sim.feed.suit_device(wanted, 0);
    sim.sound(10);
    sim.stall(300 * ms);
    EXPECT_EQ(sim.queue.underruns() > 0, c.runs_dry);
    if (c.runs_dry) continue;
    EXPECT_EQ(sounds_in(sim.heard()).size(), 1u);
    EXPECT_EQ(sim.feed.cuts(), 0u);
    EXPECT_EQ(sim.feed.behind_frames(), 0u);
  }
}

// A device whose clock is off by less than the ratio's range: the ratio
// follows it, smoothly, and the queue's fill stays where the sound started,
// with no cut and no underrun. The sound lasts on the device, by the
// device's own clock, as long as it did in emulated time; its frame count is
// the emulated one times the device's speed, as the ratio makes it.
TEST(SoundFeed, WithinTheRatiosRangeTheDeviceClockIsFollowedWithoutSlips) {
  struct Case {
    double speed;
    std::size_t period;
  } cases[] = {{0.997, 480},  {1.003, 480},  {1.0, 480},   {0.9955, 240},
               {1.003, 1024}, {0.9952, 480}, {1.0048, 960}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.speed << " " << c.period);
    run sim(c.speed, c.period);
    sim.silence(0.05);
    const std::uint64_t first = sim.next_sample();
    sim.sound(60);
    const std::uint64_t emulated = sim.next_sample() - first;
    sim.stall(100 * ms);
    const std::vector<span_of_sound> sounds = sounds_in(sim.heard());
    ASSERT_EQ(sounds.size(), 1u);
    const double on_device = static_cast<double>(sounds[0].last + 1 - sounds[0].first) / c.speed;
    EXPECT_NEAR(on_device / static_cast<double>(emulated), 1.0, 0.001);
    EXPECT_EQ(sim.feed.cuts(), 0u);
    EXPECT_EQ(sim.feed.behind_frames(), 0u);
    EXPECT_FALSE(sim.feed.clock_out_of_range());
    EXPECT_EQ(sim.queue.underruns(), 0u);
    EXPECT_GT(sim.fewest_queued(), c.period / 2);
    EXPECT_LT(sim.most_queued(), target + c.period + 8 * 48);
    EXPECT_GE(sim.feed.lowest_ratio(), 1 - pc::rate_control::ratio_limit);
    EXPECT_LE(sim.feed.highest_ratio(), 1 + pc::rate_control::ratio_limit);
    EXPECT_NEAR(sim.feed.ratio(), c.speed, 0.0005);
    // At most the slew's 0.25% a second, over one block.
    EXPECT_LE(sim.largest_ratio_step(), 0.0025 * block / 48000 * 1.001);
    // The end is heard the same latency after its emulated time as the start
    // (the last loud frame is the decay's from the tone's 0.25 to 0.1).
    const std::int64_t start_latency = sim.played_ns(sounds[0].first) - sim.due_ns(first);
    const auto decay_ns =
        static_cast<std::int64_t>(std::log(2.5) / -std::log(pole) * 1e9 / (48000 * c.speed));
    const std::int64_t end_latency =
        sim.played_ns(sounds[0].last) - decay_ns - sim.due_ns(sim.next_sample() - 1);
    EXPECT_NEAR(static_cast<double>(end_latency - start_latency), 0.0, held * ms);
  }
}

// A 1 kHz sine on a device 0.3% slow keeps its pitch as the device plays it.
TEST(SoundFeed, AResampledSineKeepsItsPitch) {
  run sim(0.997);
  sim.sound(10, true, [](std::uint64_t n) {
    return static_cast<float>(
        0.4 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(n) / 48000));
  });
  const std::vector<float>& heard = sim.heard();
  // Rising zero crossings over the last 5 s of the sound, in device time.
  const std::vector<span_of_sound> sounds = sounds_in(heard);
  ASSERT_EQ(sounds.size(), 1u);
  std::vector<double> rising;
  for (std::size_t i = sounds[0].last - 240000; i < sounds[0].last; ++i) {
    if (heard[i - 1] < 0 && heard[i] >= 0) {
      rising.push_back(static_cast<double>(i - 1) + heard[i - 1] / (heard[i - 1] - heard[i]));
    }
  }
  ASSERT_GT(rising.size(), 100u);
  const double seconds = (rising.back() - rising.front()) / (48000 * 0.997);
  EXPECT_NEAR(static_cast<double>(rising.size() - 1) / seconds, 1000, 5);
}

// Beyond the range (SDL's disk driver runs some 1.2% slow), the ratio stays
// at its limit and the rest of the drift is taken back by cuts of 10 ms, as
// many as it needs, made where the square wave crosses zero; they are the
// clock's, and flagged so. The queue stays bounded and never runs dry, and
// the pitch stays within the ratio's range.
TEST(SoundFeed, BeyondTheRangeTheClockIsFollowedByCutsAndTheFlagIsSet) {
  for (const double speed : {0.988, 1.012, 0.97}) {
    SCOPED_TRACE(speed);
    run sim(speed);
    sim.sound(1, false);
    EXPECT_FALSE(sim.feed.clock_out_of_range());
    sim.sound(59);
    EXPECT_TRUE(sim.feed.clock_out_of_range());
    const double beyond = std::fabs(1 - speed) - pc::rate_control::ratio_limit;
    EXPECT_NEAR(static_cast<double>(sim.feed.cut_frames()), beyond * 60 * 48000,
                0.05 * beyond * 60 * 48000 + 2 * static_cast<double>(target));
    // Each cut takes 10 ms or a little more.
    EXPECT_LE(static_cast<double>(sim.feed.cuts()), beyond * 60 * 48000 / 480 + 2);
    // After the first seconds all of it is the clock's.
    EXPECT_LT(sim.feed.behind_frames(), 3 * 480u);
    EXPECT_NEAR(sim.feed.ratio(), speed < 1 ? 0.995 : 1.005, 1e-5);
    EXPECT_GE(sim.feed.lowest_ratio(), 0.995);
    EXPECT_LE(sim.feed.highest_ratio(), 1.005);
    EXPECT_EQ(sim.queue.underruns(), 0u);
    EXPECT_LT(sim.most_queued(), target + 960 + 480 + 480);
    EXPECT_GT(sim.fewest_queued(), 480u);
  }
}

float sine(double hz, std::uint64_t n) {
  return static_cast<float>(0.4 *
                            std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / 48000));
}

// The pitch of `heard` over [from, to), by its rising zero crossings, in
// the device's time.
double pitch_hz(const std::vector<float>& heard, std::size_t from, std::size_t to, double speed) {
  std::vector<double> rising;
  for (std::size_t i = from + 1; i < to; ++i) {
    if (heard[i - 1] < 0 && heard[i] >= 0) {
      rising.push_back(static_cast<double>(i - 1) + heard[i - 1] / (heard[i - 1] - heard[i]));
    }
  }
  if (rising.size() < 2) return 0;
  return static_cast<double>(rising.size() - 1) * 48000 * speed / (rising.back() - rising.front());
}

// The largest step from one frame to the next in [from, to).
float largest_step(const std::vector<float>& heard, std::size_t from, std::size_t to) {
  float largest = 0;
  for (std::size_t i = from + 1; i < to; ++i) {
    largest = std::max(largest, std::fabs(heard[i] - heard[i - 1]));
  }
  return largest;
}

// The device's server stops for 1.5 s, 2 s into a 6 s tone that a 1 s
// silence and a 2 s tone follow. The backlog is dropped in one cut, with a
// crossfade and no click; the pitch never moves past the ratio's 0.5%; the
// silence keeps its length, and the second tone comes the target latency
// after its emulated time, as the first did. The cut and what it dropped are
// counted as falling behind, not as the clock's. On a device a little off
// as well as on one on the host's clock, with periods of 10 and 20 ms.
TEST(SoundFeed, AStalledDeviceCostsOneCutAndNothingElse) {
  struct Case {
    double speed;
    std::size_t period;
  } cases[] = {{1.0, 480}, {0.998, 480}, {1.002, 960}, {1.0, 960}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.speed << " " << c.period);
    run sim(c.speed, c.period);
    // Long enough for the ratio to find the device first.
    sim.sound(20);
    sim.silence(0.5);
    const std::uint64_t first = sim.next_sample();
    const auto first_tone = [](std::uint64_t n) { return sine(440, n); };
    const auto second_tone = [](std::uint64_t n) { return sine(1001, n); };
    sim.sound(2, false, first_tone);
    sim.stop_device(1500 * ms);
    sim.sound(4, true, first_tone);
    sim.silence(1);
    const std::uint64_t end = first + 6 * 48000;
    const std::uint64_t second = sim.next_sample();
    sim.sound(2, true, second_tone);
    sim.stall(200 * ms);

    EXPECT_EQ(sim.feed.cuts(), 1u);
    EXPECT_FALSE(sim.feed.clock_out_of_range());
    // What the stall held back, less the target the queue covered it with.
    EXPECT_NEAR(static_cast<double>(sim.feed.behind_frames()), 1.5 * 48000, 0.15 * 48000);
    EXPECT_EQ(sim.feed.behind_frames(), sim.feed.cut_frames());
    EXPECT_EQ(sim.queue.underruns(), 0u);
    EXPECT_GE(sim.feed.lowest_ratio(), 0.995);
    EXPECT_LE(sim.feed.highest_ratio(), 1.005);

    const std::vector<float>& heard = sim.heard();
    std::vector<span_of_sound> sounds = sounds_in(heard);
    ASSERT_EQ(sounds.size(), 3u);
    sounds.erase(sounds.begin());
    const double gap_ms =
        static_cast<double>(sounds[1].first - sounds[0].last - 1) / (48 * c.speed);
    EXPECT_NEAR(gap_ms, static_cast<double>(second - end) / 48, 2.0);
    const std::int64_t latency = sim.played_ns(sounds[0].first) - sim.due_ns(first);
    const std::int64_t second_latency = sim.played_ns(sounds[1].first) - sim.due_ns(second);
    EXPECT_NEAR(static_cast<double>(second_latency), static_cast<double>(latency), held * ms);
    // The pitch, through the cut and after it.
    const auto at_s = [&](double s) {
      return sounds[0].first + static_cast<std::size_t>(s * 48000 * c.speed);
    };
    EXPECT_NEAR(pitch_hz(heard, at_s(0.5), at_s(1.9), c.speed), 440, 440 * 0.005);
    EXPECT_NEAR(pitch_hz(heard, at_s(2.5), sounds[0].last - 480, c.speed), 440, 440 * 0.005);
    EXPECT_NEAR(pitch_hz(heard, sounds[1].first + 480, sounds[1].last - 480, c.speed), 1001,
                1001 * 0.005);
    // No step larger than the tones' own and the crossfade's.
    EXPECT_LT(largest_step(heard, sounds[0].first + 48, sounds[0].last), 0.045f);
  }
}

// A device that stops during a silence, for longer than the silence lasts:
// the next sound is heard from its place on once the device is back, its
// start dropped in one cut, and it ends as late after its emulated end as
// the first did.
TEST(SoundFeed, AStallDuringASilenceDropsOnlyWhatCameMeanwhile) {
  run sim(1.0);
  sim.silence(0.05);
  const std::uint64_t first = sim.next_sample();
  sim.sound(1);
  sim.silence(0.5);
  sim.stop_device(1500 * ms);
  sim.silence(0.5);
  const std::uint64_t second = sim.next_sample();
  sim.sound(2, true, [](std::uint64_t n) { return sine(1001, n); });
  const std::uint64_t end = sim.next_sample();
  sim.stall(200 * ms);
  EXPECT_EQ(sim.feed.cuts(), 1u);
  EXPECT_EQ(sim.queue.underruns(), 0u);
  const std::vector<span_of_sound> sounds = sounds_in(sim.heard());
  ASSERT_EQ(sounds.size(), 2u);
  const std::int64_t latency = sim.played_ns(sounds[0].first) - sim.due_ns(first);
  // What played of the second sound: up to the stall's trigger, then from
  // where it stands once the device is back.
  const std::int64_t lost = sim.due_ns(end) - sim.due_ns(second) -
                            (sim.played_ns(sounds[1].last) - sim.played_ns(sounds[1].first));
  EXPECT_NEAR(static_cast<double>(lost), 1e9, 100.0 * ms);
  const std::int64_t end_latency = sim.played_ns(sounds[1].last) - sim.due_ns(end - 1);
  EXPECT_NEAR(static_cast<double>(end_latency), static_cast<double>(latency), held * ms);
  EXPECT_NEAR(pitch_hz(sim.heard(), sounds[1].first + 9600, sounds[1].last - 480, 1.0), 1001, 5);
}

// The render side falls behind (a busy machine) until the device runs out:
// the shortfall is the resting speaker's, the late samples are dropped, and
// both count as falling behind.
TEST(SoundFeed, AnUnderrunCountsAsFallingBehind) {
  run sim(1.0, 240);
  sim.sound(1, false);
  sim.stall(100 * ms);
  sim.sound(1);
  EXPECT_EQ(sim.queue.underruns(), 1u);
  EXPECT_GT(sim.queue.starved_frames(), 40u * 48);
  // The stall lasts 100 ms, of which the queue covered 40: the device played
  // the resting speaker in place of the rest and of the render tick after it
  // (up to 8 ms), and the late samples went.
  EXPECT_NEAR(static_cast<double>(sim.feed.behind_frames()), 70 * 48.0, 12 * 48.0);
  EXPECT_NEAR(static_cast<double>(sim.feed.late_samples()), 70 * 48.0, 12 * 48.0);
  EXPECT_EQ(sim.feed.cuts(), 0u);
  EXPECT_FALSE(sim.feed.clock_out_of_range());
}

// Between two sounds a silence keeps its length, as the device plays it, on
// a device a little off; the second sound comes the same latency after its
// emulated time as the first did. (The first sound is long enough for the
// ratio to have found the device; the ratio keeps it from sound to sound.)
TEST(SoundFeed, ASilenceKeepsItsLengthOnADriftingDevice) {
  for (const double speed : {0.997, 1.003, 1.0}) {
    SCOPED_TRACE(speed);
    run sim(speed);
    sim.silence(0.05);
    const std::uint64_t first = sim.next_sample();
    sim.sound(20);
    const std::uint64_t end = sim.next_sample();
    sim.silence(0.5);
    const std::uint64_t second = sim.next_sample();
    sim.sound(1);
    const std::vector<span_of_sound> sounds = sounds_in(sim.heard());
    ASSERT_EQ(sounds.size(), 2u);
    const double gap_ms = static_cast<double>(sounds[1].first - sounds[0].last - 1) / (48 * speed);
    EXPECT_NEAR(gap_ms, static_cast<double>(second - end) / 48, 2.0);
    const std::int64_t latency = sim.played_ns(sounds[0].first) - sim.due_ns(first);
    const std::int64_t second_latency = sim.played_ns(sounds[1].first) - sim.due_ns(second);
    EXPECT_NEAR(static_cast<double>(second_latency), static_cast<double>(latency), held * ms);
  }
}

TEST(SoundFeed, AfterAnUnderrunTheLateSamplesAreDroppedAndTheLatencyComesBack) {
  run sim(1.0, 240);
  sim.sound(1, false);
  sim.stall(60 * ms);
  sim.sound(1);
  EXPECT_EQ(sim.queue.underruns(), 1u);
  // What the stall (and the render tick after it) kept back beyond the
  // target's cover came too late to play.
  EXPECT_GE(sim.feed.late_samples(), 20u * 48);
  EXPECT_LE(sim.feed.late_samples(), 40u * 48);
  EXPECT_NEAR(static_cast<double>(sim.queue.queued()), static_cast<double>(target),
              static_cast<double>(block + 240));
}

// The end of a run: the drain returns once the last sound has played and the
// resting level has decayed below the quiet level in what the device took,
// and from then on the device takes exact zeros.
TEST(SoundFeed, TheDrainWaitsForTheDecayAndNoLonger) {
  for (const double speed : {1.0, 0.997}) {
    SCOPED_TRACE(speed);
    run sim(speed);
    sim.sound(1);
    const std::int64_t end_ns = sim.due_ns(sim.next_sample());
    sim.drain();
    const std::int64_t drained_ns = sim.now_ns();
    EXPECT_TRUE(sim.queue.silent());
    const std::size_t at_drain = sim.heard().size();
    sim.stall(50 * ms);
    const std::vector<float>& heard = sim.heard();
    ASSERT_GT(heard.size(), at_drain);
    for (std::size_t i = at_drain; i < heard.size(); ++i) ASSERT_EQ(heard[i], 0.0f) << i;
    // Quiet at the switch to zeros, and for no more than a device period.
    const auto last_loud =
        std::find_if(heard.rbegin() + static_cast<std::ptrdiff_t>(heard.size() - at_drain),
                     heard.rend(), [](float s) { return std::fabs(s) >= 0.001f; });
    const auto quiet_frames =
        static_cast<std::size_t>(last_loud - heard.rbegin()) - (heard.size() - at_drain);
    EXPECT_LE(quiet_frames, 480u + 48);
    EXPECT_LT(std::fabs(heard[at_drain - 1]), 0.001f);
    // The target (within the rate control's hold), the decay from the tone's
    // 0.25 (58.6 ms), and the device's
    // period and the drain's look once a millisecond on top.
    const std::int64_t decay_ns =
        static_cast<std::int64_t>(std::log(0.25 / 0.001) / -std::log(pole) * 1e9 / 48000);
    EXPECT_GE(drained_ns - end_ns,
              pc::queue_target_ns + decay_ns - static_cast<std::int64_t>(held * ms));
    EXPECT_LE(drained_ns - end_ns, pc::queue_target_ns + decay_ns + 12 * ms);
    EXPECT_LE(drained_ns - end_ns, 150 * ms);
  }
}

// Without a device the queue plays into nothing at the host's pace, and
// the end waits for nothing: no one hears the latency or the decay.
TEST(SoundFeed, WithoutADeviceTheQueuePlaysOutInTheHostsTimeAndTheEndWaitsForNothing) {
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
    ASSERT_GE(queue.queued(), target - block);
  }
  const std::int64_t before = time.now_ns();
  feed.drain();
  EXPECT_EQ(time.now_ns(), before);
  EXPECT_EQ(feed.cuts(), 0u);
}

// Without a device the ramp after a stop takes the host time it would take
// on one.
TEST(SoundFeed, WithoutADeviceTheRampTakesItsTime) {
  fake::host_time time;
  pc::real_time_pacer pacer(time, 0);
  pc::sample_queue queue;
  pc::sound_feed feed(time, pacer, queue);
  feed.play_unheard();
  const std::vector<float> samples(block, 0.25f);
  for (std::uint64_t next = 0; next < 4800; next += block) {
    time.advance(pacer.due_ns_of_sample(next + block) - time.now_ns());
    feed.write(next, samples, false);
  }
  queue.stop();
  EXPECT_FALSE(feed.ramp_done());
  time.advance(3 * ms);
  EXPECT_FALSE(feed.ramp_done());
  time.advance(1 * ms + ms / 10);
  EXPECT_TRUE(feed.ramp_done());
}

}  // namespace
