// Ties emulated time to the host's monotonic clock: it may run at most a few
// milliseconds ahead (the pacer sleeps), and after the ports were idle (a
// silence, reading and converting the next block) it jumps forward to the
// host's time.
#pragma once

#include <atomic>
#include <cstdint>

#include "pc/host_time.h"

namespace pc {

class real_time_pacer {
 public:
  // Furthest emulated time runs ahead before the pacer sleeps: a sleep (and
  // its wake-up) every 24 ms or so. Each wake-up costs the thread more than
  // the emulation of a few milliseconds; the samples are placed by their due
  // time, so running ahead only has them rendered sooner.
  static constexpr std::int64_t ahead_limit_ns = 24'000'000;
  // Emulated time further behind than this after the thread waited for
  // something (a voluntary context switch), or further behind than the
  // second figure in any case, jumps to the host's time. A shorter lag, or
  // one from preemption in the middle of a sound, is caught up by running
  // unpaced, so no sound is lost while the output queue covers it.
  static constexpr std::int64_t idle_lag_ns = 1'000'000;
  static constexpr std::int64_t longest_lag_ns = 20'000'000;

  // Emulated cycle `start` is now.
  real_time_pacer(host_time& time, std::uint64_t start);

  // The emulated time to go on from: `cycles`, or the host's time when
  // emulated time fell behind after idle ports. Sleeps while emulated time
  // runs too far ahead.
  std::uint64_t pace(std::uint64_t cycles);

  // Returns once the host's time has reached emulated cycle `cycles`: what
  // ran ahead (the last milliseconds of a sound) is over before anything the
  // host's clock times, a silence above all, begins.
  void catch_up(std::uint64_t cycles);

  // The host time at which an emulated cycle or an output sample is due.
  std::int64_t due_ns_of_cycle(std::uint64_t cycles) const;
  std::int64_t due_ns_of_sample(std::uint64_t sample) const;
  std::uint64_t cycles_at(std::int64_t host_ns) const;

  // Emulated cycle `cycles` is now: at the first sound, after opening the
  // audio device, so neither the time that took nor a lag from the idle
  // start-up moves the sound against its due time.
  void align(std::uint64_t cycles);

  // The port side has read the clock a silence waits on as `ns`: the time it
  // is due at, which a late wake-up or a busy processor may have it reach
  // late. Once the ports were idle it goes on from there, when that is no
  // more than the longest lag ago, rather than from the host's time: the
  // queue covers the lateness, and a silence keeps its length.
  void port_side_at(std::int64_t ns) { port_side_at_ns_.store(ns, std::memory_order_relaxed); }
  // Up to where the render side renders idle ports at host time `now`: no
  // further than where the port side will go on from. Read by the render
  // side.
  std::int64_t idle_until(std::int64_t now) const;

  // The host time the last `pace` saw, or while the pacer sleeps the time it
  // sleeps until: the ports count as idle only once they are behind that.
  // Read by the render side.
  std::int64_t last_pace_ns() const { return last_pace_ns_.load(std::memory_order_relaxed); }
  std::uint64_t jumps() const { return jumps_; }
  std::uint64_t sleeps() const { return sleeps_; }

 private:
  bool thread_waited();

  host_time& time_;
  std::int64_t origin_ns_ = 0;  // the host time of emulated cycle 0
  std::int64_t voluntary_waits_ = 0;
  std::atomic<std::int64_t> last_pace_ns_{0};
  std::atomic<std::int64_t> port_side_at_ns_{0};
  std::uint64_t jumps_ = 0;
  std::uint64_t sleeps_ = 0;
};

}  // namespace pc
