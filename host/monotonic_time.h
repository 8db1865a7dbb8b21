// The host's time for the real-time path: CLOCK_MONOTONIC, which never runs
// backwards and knows nothing of changes to the time of day.
#pragma once

#include "pc/host_time.h"

namespace host {

class monotonic_time final : public pc::host_time {
 public:
  std::int64_t now_ns() override;
  // Sleeps on the monotonic clock itself, so no conversion moves the wake-up.
  void sleep_until(std::int64_t ns) override;
  // The calling thread's voluntary context switches.
  std::int64_t voluntary_waits() override;
};

}  // namespace host
