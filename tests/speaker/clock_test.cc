/*
 * Pins down the clock arithmetic with exact nanosecond values, and the reading of the time through
 * an installed clock object.
 */
#include "speaker/clock.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "tests/support/fake_clock.h"

namespace {

TEST(Clock, DurationsAreFourThousandNinetySixthsOfASecond) {
  struct Case {
    std::int32_t duration;
    std::int64_t nanoseconds;
  } cases[] = {
      {0, 0},
      {1, 244'140},  // 244140.625 ns, to the nanosecond below
      {4096, 1'000'000'000},
      {409, 99'853'515},
      {-4096, -1'000'000'000},
      // The longest DURATION, some 6 days: no overflow on the way.
      {2'147'483'647, 524'287'999'755'859},
  };
  // A start other than zero shows that the duration is added to it: 4096 gives 6'000'000'000 and
  // -4096 gives 4'000'000'000.
  const pc::clock_time start{.nanoseconds = 5'000'000'000};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration);
    EXPECT_EQ(pc::later(start, c.duration).nanoseconds, start.nanoseconds + c.nanoseconds);
  }
}

TEST(Clock, EarlierIsStrict) {
  EXPECT_TRUE(pc::earlier({1}, {2}));
  EXPECT_FALSE(pc::earlier({2}, {2}));
  EXPECT_FALSE(pc::earlier({3}, {2}));
}

TEST(Clock, InstalledClockIsRead) {
  fake::clock clock;
  clock.advance(7);
  pc::install(clock);
  // One now() must cost exactly one reading of the installed clock.
  EXPECT_EQ(pc::now().nanoseconds, 7);
  EXPECT_EQ(clock.readings(), 1);
}

}  // namespace
