#include "pc/real_time_pacer.h"

#include <sys/resource.h>
#include <time.h>

#include <cerrno>

#include "pc/sample_sink.h"
#include "pc/timer_channel.h"

namespace pc {
namespace {

constexpr std::int64_t ns_per_second = 1'000'000'000;

long voluntary_switches_of_thread() {
  rusage usage{};
  if (::getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
  return usage.ru_nvcsw;
}

void sleep_until(std::int64_t host_ns) {
  timespec until{};
  until.tv_sec = host_ns / ns_per_second;
  until.tv_nsec = host_ns % ns_per_second;
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

}  // namespace

std::int64_t real_time_pacer::now_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * ns_per_second + now.tv_nsec;
}

real_time_pacer::real_time_pacer(std::uint64_t start) {
  align(start);
}

std::int64_t real_time_pacer::due_ns_of_cycle(std::uint64_t cycles) const {
  return origin_ns_ + static_cast<std::int64_t>(cycles / timer_hz) * ns_per_second +
         static_cast<std::int64_t>(cycles % timer_hz) * ns_per_second / timer_hz;
}

std::int64_t real_time_pacer::due_ns_of_sample(std::uint64_t sample) const {
  return origin_ns_ + static_cast<std::int64_t>(sample / output_hz) * ns_per_second +
         static_cast<std::int64_t>(sample % output_hz) * ns_per_second / output_hz;
}

std::uint64_t real_time_pacer::cycles_at(std::int64_t host_ns) const {
  const std::int64_t since = host_ns - origin_ns_;
  if (since <= 0) return 0;
  const auto whole = static_cast<std::uint64_t>(since / ns_per_second);
  const auto part = static_cast<std::uint64_t>(since % ns_per_second);
  return whole * timer_hz + part * timer_hz / ns_per_second;
}

void real_time_pacer::align(std::uint64_t cycles) {
  origin_ns_ = 0;
  origin_ns_ = now_ns() - due_ns_of_cycle(cycles);
  voluntary_switches_ = voluntary_switches_of_thread();
}

bool real_time_pacer::thread_waited() {
  const long switches = voluntary_switches_of_thread();
  const bool waited = switches != voluntary_switches_;
  voluntary_switches_ = switches;
  return waited;
}

std::uint64_t real_time_pacer::pace(std::uint64_t cycles) {
  const std::int64_t now = now_ns();
  last_pace_ns_ = now;
  const std::int64_t due = due_ns_of_cycle(cycles);
  if (due - now > ahead_limit_ns) {
    sleep_until(due - wake_ahead_ns);
    ++sleeps_;
    // The pacer's own sleep is no sign of idle ports.
    voluntary_switches_ = voluntary_switches_of_thread();
    return cycles;
  }
  const std::int64_t lag = now - due;
  if (lag > idle_lag_ns && (lag > longest_lag_ns || thread_waited())) {
    ++jumps_;
    return cycles_at(now);
  }
  return cycles;
}

}  // namespace pc
