// A clock for tests: it moves only when told, by a fixed step after every
// reading, or to the end of a sleep, which takes no time; it counts its
// readings and sleeps.
#pragma once

#include <cstdint>

#include "speaker/clock.h"

namespace fake {

class clock final : public pc::clock {
 public:
  // Gives the current time, then moves on by the step.
  pc::clock_time now() override;
  // Moves the time on to `time` when that is later, at once.
  void sleep_until(pc::clock_time time) override;

  void advance(std::int64_t nanoseconds) { time_.nanoseconds += nanoseconds; }
  // How far the clock moves after each reading; 0 (standing still) at first.
  void set_step(std::int64_t nanoseconds) { step_nanoseconds_ = nanoseconds; }

  pc::clock_time time() const { return time_; }
  int readings() const { return readings_; }
  int sleeps() const { return sleeps_; }

 private:
  pc::clock_time time_{};
  std::int64_t step_nanoseconds_ = 0;
  int readings_ = 0;
  int sleeps_ = 0;
};

}  // namespace fake
