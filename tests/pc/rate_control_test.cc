#include "pc/rate_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr std::int64_t ms = 1'000'000;

// SDL's PipeWire driver takes a 50 ms period every graph cycle while its
// stream has room: on a graph of 2048 frames at 44.1 kHz (2229 frames of
// 48 kHz a cycle) it runs ahead by 171 frames a cycle, and skips a cycle
// every fourteen. The fill the feed reads then swings by a period over
// 0.65 s, longer than the windows: without the allowance for it that reads
// as an error to cut and steer; with it the ratio stays at 1, and no cut.
TEST(RateControl, ADeviceThatRunsAheadAndSkipsACycleIsNotCut) {
  struct Case {
    double uneven;
    bool cuts;
  } cases[] = {{0.0, true}, {2400.0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uneven);
    pc::rate_control rate;
    rate.set_unevenness(c.uneven);
    rate.restart();
    const double cycle_frames = 2048.0 * 48000 / 44100;
    double taken = 0;   // by the device, ahead of what it has played
    double played = 0;  // what the graph has played
    double next_cycle = 0;
    int found_cuts = 0;
    double lowest = 1.0, highest = 1.0;
    // 20 s of pushes of 256 samples, the device's pulls at its cycles.
    for (double frame = 0; frame < 20 * 48000; frame += 256) {
      while (next_cycle <= frame) {
        if (taken - played < cycle_frames) taken += 2400;
        played += cycle_frames;
        next_cycle += cycle_frames;
      }
      // The queue holds less by what the device took ahead of playing.
      const double error = -(taken - (frame - (next_cycle - cycle_frames)) - played);
      if (rate.measure(error, 256) != 0.0) ++found_cuts;
      lowest = std::min(lowest, rate.ratio());
      highest = std::max(highest, rate.ratio());
    }
    if (c.cuts) {
      EXPECT_GT(found_cuts, 0);
    } else {
      EXPECT_EQ(found_cuts, 0);
      EXPECT_NEAR(lowest, 1.0, 1e-9);
      EXPECT_NEAR(highest, 1.0, 1e-9);
    }
  }
}

// The null sink of a private sound server runs on the host's clock, yet the
// top of the fill the feed reads wanders from window to window by 2 to 7 ms:
// now and then the server holds more of the stream for a while. These are
// the windows' largest readings from real runs of a 5 s tone, some of them
// high and low by turns. Every sample is heard where it should be, so the
// ratio has nothing to follow: it stays within 0.05% of 1 (a tone resampled
// 0.1% off for a window is a stretch at the wrong pitch), and nothing is cut.
TEST(RateControl, AFillThatWandersOnTheHostsClockLeavesTheRatioAlone) {
  struct Run {
    double uneven;  // the allowance the host gives for the device
    std::vector<double> tops;
  };
  const std::vector<Run> runs = {
      {0.0,
       {762.2, 759.4, 664.0, 743.0, 755.2, 677.0, 653.2, 448.2, 630.0, 710.7, 626.5, 639.8, 812.1,
        743.9, 750.5, 659.5}},
      {0.0,
       {411.7, 463.0, 281.6, 324.6, 110.4, 290.0, 311.6, 269.7, 269.1, 140.5, 318.6, 283.2, 294.7,
        327.9, 336.0, 196.7}},
      {0.0,
       {618.8, 814.2, 769.2, 775.4, 705.0, 936.8, 723.1, 728.3, 725.4, 623.9, 581.3, 699.8, 728.0,
        708.9, 598.7, 437.1}},
      {0.0,
       {1317.9, 1317.4, 1382.1, 1361.7, 1188.3, 1344.1, 1274.1, 1147.9, 1286.6, 1361.4, 1346.0,
        1294.0, 1079.4, 1346.7, 1246.6}},
      {0.0,
       {780.4, 626.5, 813.5, 534.5, 706.5, 646.1, 767.4, 628.5, 804.3, 545.4, 736.6, 773.8, 553.2,
        753.4, 519.5}},
      // Through PipeWire's PulseAudio server, which moves the top for a
      // second or two at a time, with the allowance for half a period.
      {480.0,
       {956.2, 751.0, 710.2, 915.4, 701.3, 749.2, 782.1, 773.7, 987.2, 929.4, 937.2, 943.3, 838.8,
        1073.9, 1042.0, 1295.9}},
      {480.0,
       {829.1, 870.9, 1226.7, 1216.6, 826.1, 912.8, 870.9, 769.8, 695.6, 846.1, 765.5, 769.1, 582.0,
        596.8, 775.9, 658.6}},
  };
  for (std::size_t run = 0; run < runs.size(); ++run) {
    SCOPED_TRACE(run);
    pc::rate_control rate;
    rate.set_unevenness(runs[run].uneven);
    rate.restart();
    int cuts = 0;
    double lowest = 1.0, highest = 1.0;
    // Pushes of 240 samples, each window's readings at most its largest.
    for (const double largest : runs[run].tops) {
      for (int push = 0; push < 60; ++push) {
        const double reading = largest - (push % 4 == 0 ? 0.0 : 480.0 * (push % 4) / 4);
        if (rate.measure(reading, 240) != 0.0) ++cuts;
        lowest = std::min(lowest, rate.ratio());
        highest = std::max(highest, rate.ratio());
      }
    }
    EXPECT_EQ(cuts, 0);
    EXPECT_GT(lowest, 1.0 - 0.0005);
    EXPECT_LT(highest, 1.0 + 0.0005);
  }
}

// The device's pace: a straight line through the frames it took, fitted
// only when the readings span two seconds and keep near the line.
TEST(ClockFit, APaceIsFittedOnlyOverTwoSteadySeconds) {
  struct Case {
    const char* name;
    double speed;
    std::int64_t stall_ns;  // the device takes nothing for this long, 1 s in
    std::uint64_t period;   // frames the device takes at a time
    double seconds;
    double fitted;  // 0: none
  } cases[] = {
      {"steady and slow", 0.988, 0, 960, 3, 0.988},   {"steady and fast", 1.03, 0, 480, 3, 1.03},
      {"on the host's clock", 1.0, 0, 960, 2.5, 1.0}, {"too short", 0.988, 0, 960, 1.9, 0},
      {"a stall", 1.0, 1500 * ms, 960, 3, 0},         {"a short stall", 1.0, 100 * ms, 960, 2.5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::clock_fit fit;
    const std::int64_t start = 5'000'000'000;
    for (std::int64_t t = 0; t <= static_cast<std::int64_t>(c.seconds * 1e9); t += 12 * ms) {
      // The host time the device has played for, and whole periods of it.
      std::int64_t played = t;
      if (t > 1'000'000'000) played = std::max<std::int64_t>(1'000'000'000, t - c.stall_ns);
      const auto frames = static_cast<std::uint64_t>(static_cast<double>(played) * 48e-6 * c.speed);
      fit.add(start + t, frames / c.period * c.period + c.period);
    }
    // To a few tenths of a percent, the periods' steps being what they are.
    EXPECT_NEAR(fit.speed(), c.fitted, 0.004);
  }
}

// A device just opened has started once it takes frames after its first
// burst: at once on a device that takes period after period; only once it
// goes on on a server that fills its buffer and then waits.
TEST(StartWatch, TheDeviceStartsWhenItTakesMoreThanItsFirstBurst) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::int64_t, std::uint64_t>> takes;  // ms, frames in all
    std::int64_t started_ms;                                    // -1: not by the last
  } cases[] = {
      {"period after period", {{3, 960}, {23, 1920}, {43, 2880}}, 23},
      {"a burst, then its pace", {{2, 960}, {3, 3840}, {23, 4800}}, 23},
      {"a burst, then a wait", {{2, 960}, {3, 3840}, {1400, 4800}}, 1400},
      {"a burst and nothing", {{2, 3840}}, -1},
      {"nothing", {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::start_watch watch;
    std::uint64_t taken = 0;
    std::size_t next = 0;
    std::int64_t started = -1;
    for (std::int64_t now = 0; now <= 2000 && started < 0; ++now) {
      while (next < c.takes.size() && c.takes[next].first <= now) taken = c.takes[next++].second;
      if (watch.started(now * ms, taken)) started = now;
    }
    EXPECT_EQ(started, c.started_ms);
  }
}

// A device's pulls as a client that keeps a server's 60 ms buffer full takes
// them: at each server cycle of `cycle_frames` (on the device's clock, at
// `speed` times the host's), periods of 960 frames while one fits, all at
// once. Gives the spread seen over `seconds`; `stop_at_s` stops the device
// for 1.5 s from then.
std::uint64_t spread_through_server(std::size_t cycle_frames, double speed, double seconds,
                                    double stop_at_s = -1) {
  pc::pull_spread spread;
  std::uint64_t taken = 0;
  std::size_t level = 0;
  const double cycle_s = static_cast<double>(cycle_frames) / 48000 / speed;
  for (double at_s = 0; at_s < seconds; at_s += cycle_s) {
    const bool stopped = stop_at_s >= 0 && at_s >= stop_at_s && at_s < stop_at_s + 1.5;
    // The server's buffer plays out meanwhile, and is filled again at once.
    if (stopped) {
      level = 0;
      continue;
    }
    level -= std::min(level, cycle_frames);
    const auto now = static_cast<std::int64_t>(at_s * 1e9);
    while (level + 960 <= 2880) {
      spread.add(now, taken, taken + 960);
      taken += 960;
      level += 960;
    }
  }
  return spread.largest();
}

// The spread of a device's pulls about a steady line, and the target it
// calls for: a device that takes its period at each period of its own keeps
// the base, and so does a server on a graph of 1024 frames at 48 kHz until
// it takes two periods at once. Graphs of 2048 frames at 48 and 44.1 kHz
// (2229 frames of 48 kHz) spread by 60 ms and more. The server's first fill,
// a stop and the refill after it count for nothing. A clock a little off
// adds what it gains in a window (0.3%: 3 ms), not what it gains over a
// long run.
TEST(PullSpread, TheTargetFollowsHowUnevenlyTheDeviceTakesItsFrames) {
  struct Case {
    const char* name;
    std::size_t cycle;
    double speed, seconds, stop_at_s;
    double least_ms, most_ms;
    std::int64_t target_ms;  // 0: the spread and the margin
  } cases[] = {
      {"a period per period", 960, 1.0, 5, -1, 19.9, 20.1, 40},
      {"a period per period, a clock 0.3% off", 960, 1.003, 120, -1, 19.9, 23.1, 40},
      {"a period per period, stopped 1.5 s", 960, 1.0, 5, 2, 19.9, 20.1, 40},
      {"graph of 1024, its first 0.1 s", 1024, 1.0, 0.1, -1, 20, 25, 40},
      {"graph of 1024, two periods at once", 1024, 1.0, 5, -1, 40, 42, 0},
      {"graph of 2048", 2048, 1.0, 5, -1, 60, 67, 0},
      {"graph of 2048 at 44.1 kHz", 2229, 1.0, 5, -1, 60, 90, 0},
      {"graph of 2048, stopped 1.5 s", 2048, 1.0, 5, 2, 60, 67, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t spread = spread_through_server(c.cycle, c.speed, c.seconds, c.stop_at_s);
    const double spread_ms = static_cast<double>(spread) / 48;
    EXPECT_GE(spread_ms, c.least_ms);
    EXPECT_LE(spread_ms, c.most_ms);
    const std::int64_t target = pc::target_for_spread(40 * ms, spread);
    if (c.target_ms > 0) {
      EXPECT_EQ(target, c.target_ms * ms);
    } else {
      EXPECT_EQ(target,
                static_cast<std::int64_t>(spread) * 1'000'000'000 / 48000 + pc::spread_margin_ns);
    }
  }
}

}  // namespace
