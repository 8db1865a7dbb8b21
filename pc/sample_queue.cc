#include "pc/sample_queue.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "pc/speaker_renderer.h"

namespace pc {

sample_queue::sample_queue() : ring_(new float[capacity]) {}

std::size_t sample_queue::push(std::span<const float> samples, bool settled) {
  const std::uint64_t written = written_.load(std::memory_order_relaxed);
  const std::uint64_t room = capacity - (written - read_.load(std::memory_order_acquire));
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(samples.size(), room));
  for (std::size_t i = 0; i < count; ++i) ring_[(written + i) % capacity] = samples[i];
  if (settled) settled_at_.store(written + count, std::memory_order_relaxed);
  written_.store(written + count, std::memory_order_release);
  return count;
}

std::size_t sample_queue::push_silence(std::uint64_t count) {
  static constexpr float zeros[256] = {};
  std::size_t pushed = 0;
  while (pushed < count) {
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(count - pushed, 256));
    const std::size_t taken = push(std::span<const float>(zeros, piece), true);
    pushed += taken;
    if (taken < piece) break;
  }
  return pushed;
}

void sample_queue::lead_in(std::uint64_t frames) {
  if (empty()) lead_.store(frames, std::memory_order_release);
}

std::uint64_t sample_queue::queued() const {
  return written_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire) +
         lead_.load(std::memory_order_acquire);
}

void sample_queue::decay(float* out, std::size_t count) noexcept {
  // What the DC block makes of a speaker resting at its last level.
  const auto pole = static_cast<float>(speaker_renderer::high_pass_pole);
  for (std::size_t i = 0; i < count; ++i) {
    tail_ *= pole;
    if (tail_ > -1e-9f && tail_ < 1e-9f) tail_ = 0.0f;
    out[i] = tail_;
  }
}

// The lead-in, the queued samples, then the decay; true when the queue ran
// out before the end of `out`.
bool sample_queue::fill_electrical_signal(std::span<float> out) noexcept {
  std::size_t done = 0;
  if (const std::uint64_t lead = lead_.load(std::memory_order_acquire); lead > 0) {
    done = static_cast<std::size_t>(std::min<std::uint64_t>(lead, out.size()));
    decay(out.data(), done);
    lead_.fetch_sub(done, std::memory_order_release);
  }
  const std::uint64_t written = written_.load(std::memory_order_acquire);
  const std::uint64_t read = read_.load(std::memory_order_relaxed);
  const auto taken =
      static_cast<std::size_t>(std::min<std::uint64_t>(written - read, out.size() - done));
  for (std::size_t i = 0; i < taken; ++i) out[done + i] = ring_[(read + i) % capacity];
  if (taken > 0) tail_ = out[done + taken - 1];
  done += taken;
  read_.store(read + taken, std::memory_order_release);
  if (done == out.size()) {
    state_.store(state::playing, std::memory_order_relaxed);
    return false;
  }
  decay(out.data() + done, out.size() - done);
  // A count settled at or after the one taken: nothing unsettled was missed.
  const bool settled = settled_at_.load(std::memory_order_relaxed) >= written;
  const state found = settled ? state::resting : state::starved;
  if (found == state::starved) {
    if (last_state() != state::starved) underruns_.fetch_add(1, std::memory_order_relaxed);
    starved_frames_.fetch_add(out.size() - done, std::memory_order_relaxed);
  }
  state_.store(found, std::memory_order_relaxed);
  return true;
}

// The output from its level at the stop, times a raised-cosine gain falling to
// 0 at the ramp's last frame; then zeros. Its last step to silence is a few
// millionths of the level, where a straight ramp's would be 1/192 of it
// (-46 dB of full scale).
void sample_queue::ramp(std::span<float> out) noexcept {
  for (float& sample : out) {
    if (ramp_left_ > 0) --ramp_left_;
    const double remaining = static_cast<double>(ramp_left_) / static_cast<double>(ramp_frames);
    sample *= static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * remaining));
  }
  if (ramp_left_ == 0) silent_.store(true, std::memory_order_release);
}

bool sample_queue::quiet(float last) const noexcept {
  return last > -quiet_level && last < quiet_level &&
         (filter_ == nullptr || filter_->quiet(quiet_level));
}

void sample_queue::pull(std::span<float> out) noexcept {
  pulled_frames_.fetch_add(out.size(), std::memory_order_release);
  if (silent()) {
    std::fill(out.begin(), out.end(), 0.0f);
    return;
  }
  const bool ran_out = fill_electrical_signal(out);
  // The speaker's model acts on all of it: the lead-in, an underrun's fill
  // and the end's decay sound through it as the samples do.
  if (filter_ != nullptr) filter_->process(out);
  if (stopped()) {
    ramp(out);
    return;
  }
  // The resting decay only falls from here, so the rest may be exact zeros.
  if (ran_out && !out.empty() && finishing_.load(std::memory_order_acquire) && empty() &&
      quiet(out.back())) {
    silent_.store(true, std::memory_order_release);
  }
}

}  // namespace pc
