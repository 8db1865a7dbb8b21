// The host's clock: CLOCK_MONOTONIC, which never runs backwards and knows
// nothing of midnight or of changes to the time of day. It is the clock a
// silence waits on and the time the real-time path is paced against.
#pragma once

#include "pc/host_time.h"
#include "speaker/clock.h"

namespace host {

class monotonic_clock final : public pc::clock, public pc::host_time {
 public:
  pc::clock_time now() override { return {now_ns()}; }
  void sleep_until(pc::clock_time time) override { sleep_until(time.nanoseconds); }

  std::int64_t now_ns() override;
  // Sleeps on the monotonic clock itself, so no conversion moves the wake-up;
  // a signal that interrupts the sleep does not end it.
  void sleep_until(std::int64_t ns) override;
  // The calling thread's voluntary context switches.
  std::int64_t voluntary_waits() override;
};

}  // namespace host
