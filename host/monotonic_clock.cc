/*
 * Reads the monotonic time in nanoseconds, sleeps until an absolute moment of that same clock and
 * counts the calling thread's voluntary waits.
 */
#include "host/monotonic_clock.h"

#include <sys/resource.h>
#include <time.h>

#include <cerrno>

namespace host {

std::int64_t monotonic_clock::now_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * pc::ns_per_second + now.tv_nsec;
}

void monotonic_clock::sleep_until(std::int64_t ns) {
  timespec until{};
  until.tv_sec = ns / pc::ns_per_second;
  until.tv_nsec = ns % pc::ns_per_second;
  // The deadline is absolute, so a sleep begun again after a signal does not lengthen the wait.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

std::int64_t monotonic_clock::voluntary_waits() {
  rusage usage{};
  if (::getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
  return usage.ru_nvcsw;
}

}  // namespace host
