// Carries the speaker's edges from the port path to the renderer, so that
// rendering runs in blocks apart from the port accesses: inline at service
// points in the render harness, or on a thread of its own in real time. One
// thread is the port side, one (maybe the same) the render side.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "pc/host_time.h"
#include "pc/sample_sink.h"
#include "pc/speaker_renderer.h"

namespace pc {

class speaker_pipeline {
 public:
  // The speaker rests from emulated cycle `start` on. With a render side of
  // its own (real time), a full queue waits for it on `waits_on`; without one
  // (the harness), the port side takes the edges itself.
  speaker_pipeline(sample_sink& sink, std::uint64_t start, host_time* waits_on = nullptr);

  // Port side. Edges come in time order; a full queue waits for the render side.
  void push(std::uint64_t cycle) {
    const std::uint64_t pushed = pushed_.load(std::memory_order_relaxed);
    if (pushed - taken_.load(std::memory_order_acquire) >= capacity) wait_for_room(pushed);
    ring_[pushed % capacity] = cycle;
    pushed_.store(pushed + 1, std::memory_order_release);
  }
  // The same for each of `cycles` in turn.
  void push(std::span<const std::uint64_t> cycles) {
    while (!cycles.empty()) {
      const std::uint64_t pushed = pushed_.load(std::memory_order_relaxed);
      std::uint64_t room = capacity - (pushed - taken_.load(std::memory_order_acquire));
      if (room == 0) {
        wait_for_room(pushed);
        continue;
      }
      room = std::min<std::uint64_t>(room, cycles.size());
      for (std::size_t i = 0; i < room; ++i) ring_[(pushed + i) % capacity] = cycles[i];
      pushed_.store(pushed + room, std::memory_order_release);
      cycles = cycles.subspan(room);
    }
  }
  // Every edge before `cycles` has been pushed.
  void publish(std::uint64_t cycles) { known_.store(cycles, std::memory_order_release); }
  // The render side has rendered idle time up to here: the port side goes on
  // from here at the earliest.
  std::uint64_t floor() const { return floor_.load(std::memory_order_acquire); }

  // Render side: takes the pushed edges and hands on every block they and
  // the published time settle. Returns the first sample not yet handed on.
  std::uint64_t render();
  // The ports stay idle until `cycles`: renders up to there as the speaker
  // holds its state. An edge that still comes for an earlier time is placed
  // at `cycles`. Returns the first sample not yet handed on.
  std::uint64_t render_idle(std::uint64_t cycles);
  // After the port side's last publish: the rest, with the kernel's tail.
  void finish();
  // Every edge the render side takes is also appended here (measurements).
  void log_edges(std::vector<std::uint64_t>* log) { log_ = log; }

 private:
  static constexpr std::size_t capacity = std::size_t{1} << 16;

  void take_edges();
  void wait_for_room(std::uint64_t pushed);

  host_time* waits_on_;
  std::unique_ptr<std::uint64_t[]> ring_;
  alignas(64) std::atomic<std::uint64_t> pushed_{0};
  alignas(64) std::atomic<std::uint64_t> taken_{0};
  alignas(64) std::atomic<std::uint64_t> known_;
  std::atomic<std::uint64_t> floor_;

  // Render side only.
  speaker_renderer renderer_;
  std::uint64_t clamp_;
  std::vector<std::uint64_t>* log_ = nullptr;
};

}  // namespace pc
