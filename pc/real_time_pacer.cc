/*
 * Maps cycle and sample counts to host time through one shared origin, and holds the caller to
 * that line. align() sets the origin and has to be repeated whenever the line should move, since
 * pace() leaves it alone. pace() sleeps when the count is too far ahead, and when it lags without
 * good cause returns a larger count for the caller to go on from. The stored count of voluntary
 * waits separates a thread that waited from one that was merely slow.
 */
#include "pc/real_time_pacer.h"

#include <algorithm>

#include "pc/sample_sink.h"
#include "pc/timer_channel.h"

namespace pc {

real_time_pacer::real_time_pacer(host_time& time, std::uint64_t start) : time_(time) {
  align(start);
}

std::int64_t real_time_pacer::due_ns_of_cycle(std::uint64_t cycles) const {
  return origin_ns_ + static_cast<std::int64_t>(cycles / timer_hz) * ns_per_second +
         static_cast<std::int64_t>(cycles % timer_hz) * ns_per_second / timer_hz;
}

std::int64_t real_time_pacer::due_ns_of_sample(std::uint64_t sample) const {
  // Whole seconds and the remainder are scaled apart, as sample * ns_per_second would overflow 64
  // bits. At 48 kHz, sample 72000 gives 1 s plus 24000 / 48000 s, so origin + 1.5 s.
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
  // With the origin at zero, due_ns_of_cycle() gives the bare offset; otherwise the old origin
  // would be counted in the new one.
  origin_ns_ = 0;
  const std::int64_t now = time_.now_ns();
  origin_ns_ = now - due_ns_of_cycle(cycles);
  last_pace_ns_.store(now, std::memory_order_relaxed);
  voluntary_waits_ = time_.voluntary_waits();
}

void real_time_pacer::catch_up(std::uint64_t cycles) {
  const std::int64_t due = due_ns_of_cycle(cycles);
  if (due <= time_.now_ns()) return;
  time_.sleep_until(due);
  voluntary_waits_ = time_.voluntary_waits();
}

bool real_time_pacer::thread_waited() {
  const std::int64_t waits = time_.voluntary_waits();
  // Reading also resets the mark, so a wait is reported once.
  const bool waited = waits != voluntary_waits_;
  voluntary_waits_ = waits;
  return waited;
}

std::uint64_t real_time_pacer::pace(std::uint64_t cycles) {
  const std::int64_t now = time_.now_ns();
  const std::int64_t due = due_ns_of_cycle(cycles);
  if (due - now > ahead_limit_ns) {
    last_pace_ns_.store(due, std::memory_order_relaxed);
    time_.sleep_until(due);
    ++sleeps_;
    // The pacer's own sleep is no sign of idle ports.
    voluntary_waits_ = time_.voluntary_waits();
    return cycles;
  }
  last_pace_ns_.store(now, std::memory_order_relaxed);
  const std::int64_t lag = now - due;
  if (lag > idle_lag_ns && (lag > longest_lag_ns || thread_waited())) {
    ++jumps_;
    const std::int64_t at = port_side_at_ns_.load(std::memory_order_relaxed);
    const bool recent = at >= due && at <= now && now - at <= longest_lag_ns;
    // Conversion rounds down, so a time equal to `due` may give one cycle less; the maximum keeps
    // the count from going back.
    return std::max(cycles, cycles_at(recent ? at : now));
  }
  return cycles;
}

std::int64_t real_time_pacer::idle_until(std::int64_t now) const {
  const std::int64_t at = port_side_at_ns_.load(std::memory_order_relaxed);
  const bool recent = at >= last_pace_ns() && at <= now && now - at <= longest_lag_ns;
  return recent ? at : now;
}

}  // namespace pc
