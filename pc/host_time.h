// The host's monotonic time as the real-time path reads it. The pacer, the
// sound feed and the device's drain read and wait on time only through this,
// so tests drive them on fake time; the host provides the monotonic clock.
#pragma once

#include <cstdint>

namespace pc {

inline constexpr std::int64_t ns_per_second = 1'000'000'000;

class host_time {
 public:
  virtual ~host_time() = default;

  // Nanoseconds from an origin of the provider's choice; never runs backwards.
  virtual std::int64_t now_ns() = 0;
  // Returns once now_ns() has reached `ns`.
  virtual void sleep_until(std::int64_t ns) = 0;
  // How often the calling thread has waited of its own accord so far (blocked
  // in a system call or slept): a change tells that it was idle, not preempted.
  virtual std::int64_t voluntary_waits() = 0;
};

}  // namespace pc
