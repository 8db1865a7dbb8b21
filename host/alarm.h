// A wake-up time that one thread waits for and any thread may move: the
// render thread's, which each render on the port side pushes on.
// host::timer_alarm is the run's (a timer on the monotonic clock); the tests
// ring one on fake time.
#pragma once

#include <cstdint>

namespace host {

class alarm {
 public:
  virtual ~alarm() = default;

  // Before the first wait; false when the host has none to give.
  virtual bool open() = 0;
  virtual void close() = 0;
  // Any thread: the waiting thread wakes at `ns` on the host's clock, at
  // once if that has passed.
  virtual void set(std::int64_t ns) = 0;
  // Returns once the time last set has come; false if it cannot wait.
  virtual bool wait() = 0;
};

class timer_alarm final : public alarm {
 public:
  timer_alarm() = default;
  ~timer_alarm() override { close(); }
  timer_alarm(const timer_alarm&) = delete;
  timer_alarm& operator=(const timer_alarm&) = delete;

  bool open() override;
  void close() override;
  void set(std::int64_t ns) override;
  bool wait() override;

 private:
  int timer_ = -1;
};

}  // namespace host
