// The system clock that a silence waits on, as an interface: the current
// time, a sleep until a later one, a time plus a duration in 1/4096 second,
// and the test whether one time is earlier than another. The host provides a monotonic clock, so a
// wait never runs backwards and keeps its length across midnight; the tests a fake that moves only
// when told and never sleeps.
#pragma once

#include <cstdint>

namespace pc {

// A reading of the clock: nanoseconds from an origin of the provider's choice.
// 64 bits hold some 292 years, so a reading never wraps within a run.
struct clock_time {
  std::int64_t nanoseconds = 0;
};

class clock {
 public:
  virtual ~clock() = default;

  virtual clock_time now() = 0;
  // Returns at `time` at the latest (earlier on a signal); never before now.
  virtual void sleep_until(clock_time time) = 0;
};

// The installed clock; the caller keeps it alive while it is installed.
clock& clock_provider();
void install(clock& replacement);

// The current time of the installed clock, and a sleep on it.
inline clock_time now() {
  return clock_provider().now();
}
inline void sleep_until(clock_time time) {
  clock_provider().sleep_until(time);
}

// `start` plus `duration_4096ths` of a second (a silence's DURATION), to the
// nanosecond below; a negative duration gives an earlier time.
clock_time later(clock_time start, std::int32_t duration_4096ths);

inline bool earlier(clock_time first, clock_time second) {
  return first.nanoseconds < second.nanoseconds;
}

}  // namespace pc
