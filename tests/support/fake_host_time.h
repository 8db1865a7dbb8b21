// The host's time for tests of the real-time path: it moves only when told or
// by a sleep, which takes no time, and it counts the waits of "the thread".
#pragma once

#include <cstdint>

#include "pc/host_time.h"

namespace fake {

class host_time final : public pc::host_time {
 public:
  explicit host_time(std::int64_t start_ns = 1'000'000'000) : now_ns_(start_ns) {}

  std::int64_t now_ns() override { return now_ns_; }
  // A sleep is a voluntary wait, as the kernel counts it.
  void sleep_until(std::int64_t ns) override {
    ++sleeps_;
    ++waits_;
    if (ns > now_ns_) now_ns_ = ns;
  }
  std::int64_t voluntary_waits() override { return waits_; }

  // Time passes while the thread runs, or is preempted.
  void advance(std::int64_t ns) { now_ns_ += ns; }
  // Time passes while the thread waits for something (a read, a key).
  void wait(std::int64_t ns) {
    now_ns_ += ns;
    ++waits_;
  }
  int sleeps() const { return sleeps_; }

 private:
  std::int64_t now_ns_;
  std::int64_t waits_ = 0;
  int sleeps_ = 0;
};

}  // namespace fake
