#include "pc/sound_feed.h"

#include <algorithm>
#include <cstdlib>

namespace pc {

sound_feed::sound_feed(host_time& time, const real_time_pacer& schedule, sample_queue& queue)
    : time_(time), schedule_(schedule), queue_(queue) {}

void sound_feed::play_unheard() {
  unheard_since_ns_ = time_.now_ns();
  unheard_taken_ = 0;
  unheard_.store(true, std::memory_order_release);
}

void sound_feed::take_unheard() noexcept {
  if (!unheard_.load(std::memory_order_acquire)) return;
  // The other side is taking: what is due now it takes.
  if (taking_.test_and_set(std::memory_order_acquire)) return;
  const auto due =
      static_cast<std::uint64_t>(latency::frames_in(time_.now_ns() - unheard_since_ns_));
  std::array<float, 256> nowhere{};
  while (unheard_taken_ < due) {
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(due - unheard_taken_, nowhere.size()));
    queue_.pull(std::span<float>(nowhere.data(), count));
    unheard_taken_ += count;
  }
  taking_.clear(std::memory_order_release);
}

bool sound_feed::ramp_done() noexcept {
  take_unheard();
  return queue_.ramp_done();
}

// How much later than due + target the sample `first` would be heard by the
// queue's fill, in frames, going by the device's pace as the ratio has it.
void sound_feed::measure(std::uint64_t first, std::uint64_t count) {
  const double until_heard_ns =
      static_cast<double>(schedule_.due_ns_of_sample(first) + latency::target_ns - time_.now_ns());
  const double frames_until_heard = until_heard_ns * output_hz / ns_per_second * rate_.ratio();
  rate_.measure(static_cast<double>(queue_.queued()) - frames_until_heard, count);
  const double ratio = rate_.ratio();
  ratio_.store(ratio, std::memory_order_relaxed);
  if (ratio < lowest_ratio()) lowest_ratio_.store(ratio, std::memory_order_relaxed);
  if (ratio > highest_ratio()) highest_ratio_.store(ratio, std::memory_order_relaxed);
}

void sound_feed::write(std::uint64_t first, std::span<const float> samples, bool settled) {
  take_unheard();
  if (queue_.empty()) {
    const latency::start start = latency::start_on_empty_queue(schedule_.due_ns_of_sample(first),
                                                               time_.now_ns(), samples.size());
    late_samples_.fetch_add(start.late_samples, std::memory_order_relaxed);
    samples = samples.subspan(start.late_samples);
    if (samples.empty()) return;
    queue_.lead_in(start.lead_frames);
    resampler_.restart(samples.front());
    rate_.restart();
  } else {
    measure(first, samples.size());
  }
  push_resampled(samples, settled);
}

void sound_feed::push_resampled(std::span<const float> samples, bool settled) {
  for (std::size_t from = 0; from < samples.size(); from += resampler::piece) {
    const std::span<const float> piece =
        samples.subspan(from, std::min(resampler::piece, samples.size() - from));
    const std::size_t made = resampler_.process(piece, rate_.ratio(), resampled_);
    const bool last = from + piece.size() == samples.size();
    push_slipping(std::span<float>(resampled_.data(), made), rate_.slips(made), settled && last);
  }
}

// Leaves out (slips > 0) or repeats (slips < 0) single frames, evenly spread
// over the piece.
void sound_feed::push_slipping(std::span<float> frames, std::int64_t slips, bool settled) {
  if (slips == 0 || frames.empty()) {
    queue_.push(frames, settled);
    return;
  }
  const auto count = static_cast<std::size_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(std::llabs(slips)), frames.size()));
  const std::size_t every = frames.size() / count;
  for (std::size_t at = 0; at < frames.size(); at += every) {
    const std::size_t run = std::min(every, frames.size() - at);
    const bool slips_here = run == every && (at / every) < count;
    if (slips > 0 && slips_here) {
      queue_.push(frames.subspan(at, run - 1), false);
    } else {
      queue_.push(frames.subspan(at, run), false);
      if (slips_here) queue_.push(frames.subspan(at + run - 1, 1), false);
    }
  }
  queue_.push({}, settled);
  slipped_samples_.fetch_add(count, std::memory_order_relaxed);
  rate_.moved(slips > 0 ? -static_cast<double>(count) : static_cast<double>(count));
}

void sound_feed::silence(std::uint64_t first, std::uint64_t count) {
  take_unheard();
  // An empty queue stays empty: there is nothing to hear.
  if (queue_.empty()) return;
  measure(first, count);
  // Past the ratio's range a silence gives back (or takes up) what the ratio
  // could not.
  const std::int64_t change = rate_.silence_change(count);
  rate_.moved(-static_cast<double>(change));
  std::uint64_t left = static_cast<std::uint64_t>(static_cast<std::int64_t>(count) - change);
  static constexpr std::array<float, resampler::piece> zeros{};
  while (left > 0) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    const std::size_t made =
        resampler_.process(std::span<const float>(zeros.data(), piece), rate_.ratio(), resampled_);
    queue_.push(std::span<const float>(resampled_.data(), made), true);
    left -= piece;
  }
}

void sound_feed::drain() {
  // The inputs the resampler holds back for its look-ahead, with the last
  // level held after them.
  if (!queue_.empty()) {
    std::array<float, resampler::half_width> held;
    held.fill(resampler_.last_input());
    push_resampled(held, true);
  }
  queue_.finish();
  const std::int64_t give_up =
      time_.now_ns() + static_cast<std::int64_t>(queue_.queued()) * ns_per_second / output_hz +
      ns_per_second / 2;
  for (;;) {
    take_unheard();
    const std::int64_t now = time_.now_ns();
    if (queue_.silent() || queue_.stopped() || now >= give_up) return;
    time_.sleep_until(now + 1'000'000);
  }
}

}  // namespace pc
