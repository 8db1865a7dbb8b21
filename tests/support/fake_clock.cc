#include "tests/support/fake_clock.h"

namespace fake {

pc::clock_time clock::now() {
  ++readings_;
  const pc::clock_time reading = time_;
  time_.nanoseconds += step_nanoseconds_;
  return reading;
}

}  // namespace fake
