/*
 * Each reading returns the time held before its step is added, and a sleep never turns the clock
 * back.
 */
#include "tests/support/fake_clock.h"

namespace fake {

pc::clock_time clock::now() {
  ++readings_;
  const pc::clock_time reading = time_;
  time_.nanoseconds += step_nanoseconds_;
  return reading;
}

void clock::sleep_until(pc::clock_time time) {
  ++sleeps_;
  if (pc::earlier(time_, time)) time_ = time;
}

}  // namespace fake
