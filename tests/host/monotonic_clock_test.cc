/*
 * Sleeps on the host's clock in five steps of 2 ms, each counted from the reading before, and
 * stops at the first wake-up that comes before its deadline.
 */
#include "host/monotonic_clock.h"

#include <gtest/gtest.h>

#include "speaker/clock.h"

namespace {

TEST(HostClock, NeverRunsBackwardsAndSleepsUntilTheTimeGiven) {
  host::monotonic_clock clock;
  pc::clock_time previous = clock.now();
  for (int reading = 1; reading <= 5; ++reading) {
    const pc::clock_time until{previous.nanoseconds + 2'000'000};
    clock.sleep_until(until);
    const pc::clock_time next = clock.now();
    ASSERT_GE(next.nanoseconds, until.nanoseconds) << "reading " << reading;
    previous = next;
  }
}

}  // namespace
