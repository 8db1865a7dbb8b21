/*
 * Keeps one wake-up time in a Linux timerfd: set arms it with an absolute monotonic time, and wait
 * blocks reading it, so open must come first.
 */
#include "host/alarm.h"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "pc/host_time.h"

namespace host {

bool timer_alarm::open() {
  if (timer_ < 0) timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  return timer_ >= 0;
}

void timer_alarm::close() {
  if (timer_ < 0) return;
  ::close(timer_);
  timer_ = -1;
}

void timer_alarm::set(std::int64_t ns) {
  itimerspec when{};
  // A time of zero would disarm the timer.
  const std::int64_t at = std::max<std::int64_t>(ns, 1);
  when.it_value.tv_sec = static_cast<time_t>(at / pc::ns_per_second);
  when.it_value.tv_nsec = static_cast<long>(at % pc::ns_per_second);
  ::timerfd_settime(timer_, TFD_TIMER_ABSTIME, &when, nullptr);
}

bool timer_alarm::wait() {
  std::uint64_t expired = 0;
  // A signal that interrupts the read also gives true, so true alone does not prove the time has
  // come.
  return ::read(timer_, &expired, sizeof expired) >= 0 || errno == EINTR;
}

}  // namespace host
