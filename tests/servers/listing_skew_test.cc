// The listing's measure on made-up figures: a recorder that delivers in
// chunks and stops with its server, the lines of a report, their skews.
#include "tests/servers/listing_skew.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

// A recorder whose sink starts at `origin` seconds, delivering 20 ms chunks
// 3 ms after each chunk's last sample, looked at every 2 ms; the sink stops
// for `stall_seconds` at sample 96000 (2 s).
listing_skew::recording_clock chunky_clock(double origin, double stall_seconds = 0) {
  listing_skew::recording_clock clock;
  const auto delivered_at = [&](double seconds) {  // samples in the file at `seconds`
    double played = (seconds - origin - 0.003) * 48000;
    if (played > 96000) played = std::max(96000.0, played - stall_seconds * 48000);
    const double chunks = std::floor(std::max(0.0, played) / 960);
    return static_cast<std::size_t>(chunks * 960);
  };
  for (double seconds = origin; seconds < origin + 6 + stall_seconds; seconds += 0.002) {
    clock.add(seconds, delivered_at(seconds));
  }
  return clock;
}

TEST(RecordingClock, ASampleIsTimedByTheMomentsAfterIt) {
  const listing_skew::recording_clock clock = chunky_clock(100);
  for (const double sample : {959.0, 24000.0, 150000.0}) {
    SCOPED_TRACE(sample);
    // Within the delivery delay and a look's 2 ms of the truth, never before it.
    const double truth = 100 + sample / 48000;
    EXPECT_GE(clock.seconds_of(sample), truth);
    EXPECT_LE(clock.seconds_of(sample), truth + 0.006);
  }
  EXPECT_EQ(clock.seconds_of(1e9), -1);  // never recorded
}

TEST(RecordingClock, AStallMovesTheSamplesAfterIt) {
  const listing_skew::recording_clock clock = chunky_clock(100, 1.5);
  EXPECT_NEAR(clock.seconds_of(48000), 101, 0.006);
  EXPECT_NEAR(clock.seconds_of(144000), 100 + 3 + 1.5, 0.006);
}

TEST(ListingSkew, LinesArriveWithTheirFirstCharacter) {
  const std::vector<std::pair<double, std::string>> pieces = {
      {1.0, "\r\nsound  8000@ 8000 UNPACKED"},
      {1.5, "\r\n"},
      {2.0, "silence       0.5000"},
      {2.5, "\r\nsound  4000@ 8000 UNPACKED\r\n"}};
  EXPECT_EQ(listing_skew::line_arrivals(pieces), (std::vector<double>{1.0, 2.0, 2.5}));
}

TEST(ListingSkew, MedianSpreadAndEnd) {
  listing_skew::recording_clock clock;
  for (int k = 0; k <= 1000; ++k) clock.add(10 + k * 0.01, static_cast<std::size_t>(k * 480));
  // Lines at 0, 1, 2 and 3 s into the recording; the listing 100 ms ahead
  // of the sound but for one line 130 ms ahead.
  const std::vector<double> samples = {0, 48000, 96000, 144000};
  const std::vector<double> arrivals = {9.9, 10.9, 11.87, 12.9};
  const listing_skew::measure found =
      listing_skew::measure_listing(arrivals, samples, 192000, 14.25, clock);
  ASSERT_EQ(found.skews_seconds.size(), 4U);
  EXPECT_TRUE(found.complete());
  EXPECT_NEAR(found.median_seconds, -0.1, 1e-9);
  EXPECT_NEAR(found.spread_seconds, 0.03, 1e-9);
  EXPECT_NEAR(found.end_seconds, 0.25, 1e-9);
  EXPECT_EQ(listing_skew::describe(found),
            "median -100.0 ms, spread 30.0 ms (-130.0 to -100.0 ms), end +250.0 ms");
  // A line that never came.
  const listing_skew::measure short_of_one =
      listing_skew::measure_listing({9.9, 10.9, 11.87}, samples, 192000, 14.25, clock);
  EXPECT_FALSE(short_of_one.complete());
}

}  // namespace
