// The system clock on Linux: the monotonic clock, which never runs backwards
// and knows nothing of midnight or of changes to the time of day.
#pragma once

#include <chrono>

#include "speaker/clock.h"

namespace host {

class monotonic_clock final : public pc::clock {
 public:
  // A reading that comes less than a millisecond after the previous one first
  // sleeps out the rest of that millisecond. A silence polls the clock in a
  // loop; so the loop wakes about a thousand times a second instead of
  // keeping a core busy, and a silence still ends within about a millisecond
  // of its due time.
  pc::clock_time now() override;

 private:
  std::chrono::steady_clock::time_point previous_{};
  bool has_previous_ = false;
};

}  // namespace host
