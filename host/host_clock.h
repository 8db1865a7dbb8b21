// The system clock on Linux: the monotonic clock, which never runs backwards
// and knows nothing of midnight or of changes to the time of day.
#pragma once

#include "speaker/clock.h"

namespace host {

class monotonic_clock final : public pc::clock {
 public:
  pc::clock_time now() override;
  void sleep_until(pc::clock_time time) override;
};

}  // namespace host
