#include "pc/speaker_pipeline.h"

#include <algorithm>
#include <array>

namespace pc {

speaker_pipeline::speaker_pipeline(sample_sink& sink, std::uint64_t start, host_time* waits_on)
    : waits_on_(waits_on),
      ring_(new std::uint64_t[capacity]),
      known_(start),
      floor_(start),
      renderer_(sink, start),
      clamp_(start) {}

void speaker_pipeline::wait_for_room(std::uint64_t pushed) {
  if (waits_on_ == nullptr) {
    take_edges();
    return;
  }
  // Full only when the render side has stalled for a large part of a second;
  // an edge must not be lost, since each one flips the speaker's state.
  while (pushed - taken_.load(std::memory_order_acquire) >= capacity) {
    waits_on_->sleep_until(waits_on_->now_ns() + 500'000);
  }
}

void speaker_pipeline::take_edges() {
  const std::uint64_t pushed = pushed_.load(std::memory_order_acquire);
  std::uint64_t taken = taken_.load(std::memory_order_relaxed);
  std::array<std::uint64_t, 64> edges;
  while (taken < pushed) {
    // The edges come in time order: when the first is not before the clamp,
    // none is, and the ring's edges go to the renderer as they lie.
    const std::size_t at = taken % capacity;
    if (ring_[at] >= clamp_) {
      const std::size_t count = std::min<std::uint64_t>(pushed - taken, capacity - at);
      const std::span<const std::uint64_t> batch(&ring_[at], count);
      renderer_.toggle(batch);
      if (log_ != nullptr) log_->insert(log_->end(), batch.begin(), batch.end());
      taken += count;
      continue;
    }
    const std::size_t count = std::min<std::uint64_t>(pushed - taken, edges.size());
    for (std::size_t i = 0; i < count; ++i) {
      edges[i] = std::max(ring_[(taken + i) % capacity], clamp_);
    }
    const std::span<const std::uint64_t> batch(edges.data(), count);
    renderer_.toggle(batch);
    if (log_ != nullptr) log_->insert(log_->end(), batch.begin(), batch.end());
    taken += count;
  }
  taken_.store(taken, std::memory_order_release);
}

std::uint64_t speaker_pipeline::render() {
  // The time first: every edge before it is pushed by then.
  const std::uint64_t known = known_.load(std::memory_order_acquire);
  take_edges();
  renderer_.advance_to(std::max(known, clamp_));
  return renderer_.handed_on_until();
}

std::uint64_t speaker_pipeline::render_idle(std::uint64_t cycles) {
  take_edges();
  if (cycles > clamp_) {
    clamp_ = cycles;
    floor_.store(cycles, std::memory_order_release);
  }
  renderer_.advance_to(std::max(known_.load(std::memory_order_acquire), clamp_));
  return renderer_.handed_on_until();
}

void speaker_pipeline::finish() {
  const std::uint64_t known = known_.load(std::memory_order_acquire);
  take_edges();
  renderer_.finish(std::max(known, clamp_));
}

}  // namespace pc
