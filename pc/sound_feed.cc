#include "pc/sound_feed.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "pc/speaker_renderer.h"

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
  const auto due = static_cast<std::uint64_t>(frames_in(time_.now_ns() - unheard_since_ns_));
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
// queue's fill, in frames, going by the device's pace as the ratio has it;
// and the cut that calls for, if any.
void sound_feed::plan(std::uint64_t first, std::uint64_t count) {
  const double until_heard_ns =
      static_cast<double>(schedule_.due_ns_of_sample(first) + target_ns_ - time_.now_ns());
  const double frames_until_heard = until_heard_ns * output_hz / ns_per_second * rate_.ratio();
  const double error = static_cast<double>(queue_.queued()) - frames_until_heard;
  fit_.add(time_.now_ns(), queue_.pulled_frames());
  // Cuts made before the device's pace was known are the clock's if it is
  // far off now.
  if (fit_.ready() && unsure_cut_frames_.load(std::memory_order_relaxed) > 0) {
    const std::uint64_t unsure = unsure_cut_frames_.exchange(0, std::memory_order_relaxed);
    if (clock_far_off()) {
      clock_cut_frames_.fetch_add(unsure, std::memory_order_relaxed);
      clock_off_.store(true, std::memory_order_relaxed);
    } else {
      behind_cut_frames_.fetch_add(unsure, std::memory_order_relaxed);
    }
  }
  if (cut_ == cut_stage::waiting || cut_ == cut_stage::keeping || cut_ == cut_stage::dropping) {
    // A device still stalled: what it has not taken is dropped as it comes.
    if (cut_drops_) cut_left_ = std::max(cut_left_, rate_.excess(error));
    return;
  }
  if (cut_ != cut_stage::none) return;
  const double cut = rate_.measure(error, count);
  if (std::fabs(cut) >= 1.0) {
    cut_ = cut_stage::waiting;
    cut_drops_ = cut > 0;
    cut_follows_up_ = rate_.follow_up();
    cut_left_ = std::fabs(cut);
    waited_ = 0;
    cut_made_ = 0;
    cut_cause_ = !fit_.ready() ? cause::unsure : clock_far_off() ? cause::clock : cause::behind;
  }
  const double ratio = rate_.ratio();
  ratio_.store(ratio, std::memory_order_relaxed);
  if (ratio < lowest_ratio()) lowest_ratio_.store(ratio, std::memory_order_relaxed);
  if (ratio > highest_ratio()) highest_ratio_.store(ratio, std::memory_order_relaxed);
}

void sound_feed::write(std::uint64_t first, std::span<const float> samples, bool settled) {
  take_unheard();
  if (queue_.empty()) {
    const queue_start start = start_on_empty_queue(schedule_.due_ns_of_sample(first),
                                                   time_.now_ns(), samples.size(), target_ns_);
    late_samples_.fetch_add(start.late_samples, std::memory_order_relaxed);
    // After an underrun the resting speaker played in place of the late
    // samples, and the lead-in is more of it, until the sound is back at
    // its place: the fill counts, once. At a sound's start the late samples
    // are only dropped.
    if (queue_.last_state() == sample_queue::state::starved) {
      refilled_frames_.fetch_add(start.lead_frames, std::memory_order_relaxed);
    } else {
      late_at_start_.fetch_add(start.late_samples, std::memory_order_relaxed);
    }
    samples = samples.subspan(start.late_samples);
    if (samples.empty()) return;
    // The device played all there was: a cut under way has nothing to
    // cut from, and the sound starts afresh.
    abandon_cut();
    queue_.lead_in(start.lead_frames);
    resampler_.restart(samples.front());
    rate_.restart();
  } else {
    plan(first, samples.size());
  }
  push_resampled(samples, settled);
}

void sound_feed::push_resampled(std::span<const float> samples, bool settled) {
  for (std::size_t from = 0; from < samples.size(); from += resampler::piece) {
    const std::span<const float> piece =
        samples.subspan(from, std::min(resampler::piece, samples.size() - from));
    const std::size_t made = resampler_.process(piece, rate_.ratio(), resampled_);
    const bool last = from + piece.size() == samples.size();
    pass(std::span<const float>(resampled_.data(), made), settled && last);
  }
}

void sound_feed::push(std::span<const float> frames) {
  if (frames.empty()) return;
  queue_.push(frames, false);
  last_pushed_ = frames.back();
}

// The device's pace, fitted over the last seconds, steadily beyond what the
// ratio can follow.
bool sound_feed::clock_far_off() const {
  const double speed = fit_.speed();
  return speed != 0.0 && std::fabs(speed - 1.0) > rate_control::ratio_limit;
}

// The first place in `frames` for a cut: a frame at rest, or where the sound
// crosses zero; frames.size() when there is none.
std::size_t sound_feed::cut_at(std::span<const float> frames) {
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const float before = i == 0 ? last_pushed_ : frames[i - 1];
    if (std::fabs(frames[i]) < sample_queue::quiet_level || (before < 0) != (frames[i] < 0)) {
      return i;
    }
  }
  return frames.size();
}

// The speaker at rest for `count` frames: the decay from the last level, as
// the device plays when it runs out; then the crossfade from that decay into
// what follows.
void sound_feed::fill_in(std::size_t count) {
  const auto pole = static_cast<float>(speaker_renderer::high_pass_pole);
  std::array<float, 256> rest;
  float level = last_pushed_;
  while (count > 0) {
    const std::size_t piece = std::min(count, rest.size());
    for (std::size_t i = 0; i < piece; ++i) rest[i] = level *= pole;
    push(std::span<const float>(rest.data(), piece));
    count -= piece;
  }
  for (float& frame : faded_) frame = level *= pole;
  fade_length_ = fade_frames;
  fade_at_ = 0;
  cut_ = cut_stage::fading;
}

void sound_feed::end_cut() {
  if (!cut_follows_up_) cuts_.fetch_add(1, std::memory_order_relaxed);
  cut_frames_.fetch_add(cut_made_, std::memory_order_relaxed);
  switch (cut_cause_) {
    case cause::clock: clock_off_.store(true, std::memory_order_relaxed); break;
    case cause::behind: behind_cut_frames_.fetch_add(cut_made_, std::memory_order_relaxed); break;
    case cause::unsure: unsure_cut_frames_.fetch_add(cut_made_, std::memory_order_relaxed); break;
  }
  cut_ = cut_stage::none;
  rate_.cut_done(0.0, !cut_follows_up_);
}

// The cut can go no further (the queue ran dry, or the run ends): what it
// took out so far counts, the frames kept for its crossfade among them.
void sound_feed::abandon_cut() {
  if (cut_ == cut_stage::none) return;
  if (cut_made_ > 0) {
    end_cut();
  } else {
    cut_ = cut_stage::none;
  }
}

// Hands `frames` to the queue through the cut under way, if any.
void sound_feed::pass(std::span<const float> frames, bool settled) {
  std::size_t at = 0;
  while (at < frames.size()) {
    const std::span<const float> rest = frames.subspan(at);
    switch (cut_) {
      case cut_stage::none:
        push(rest);
        at = frames.size();
        break;
      case cut_stage::waiting: {
        std::size_t place = cut_at(rest);
        if (place == rest.size() && waited_ + rest.size() < most_crossing_wait) {
          waited_ += rest.size();
          push(rest);
          at = frames.size();
          break;
        }
        // No crossing within the wait: here, as the crossfade smooths it.
        if (place == rest.size()) place = 0;
        push(rest.first(place));
        at += place;
        if (cut_drops_) {
          fade_length_ = std::min(fade_frames, static_cast<std::size_t>(cut_left_));
          fade_at_ = 0;
          cut_ = cut_stage::keeping;
        } else {
          const auto count = static_cast<std::size_t>(std::round(cut_left_));
          cut_made_ = count;
          fill_in(count);
        }
        break;
      }
      case cut_stage::keeping: {
        const std::size_t kept = std::min(fade_length_ - fade_at_, rest.size());
        std::copy_n(rest.begin(), kept, faded_.begin() + static_cast<std::ptrdiff_t>(fade_at_));
        fade_at_ += kept;
        at += kept;
        cut_left_ -= static_cast<double>(kept);
        cut_made_ += kept;
        if (fade_at_ == fade_length_) {
          fade_at_ = 0;
          cut_ = cut_stage::dropping;
        }
        break;
      }
      case cut_stage::dropping: {
        const std::size_t dropped =
            std::min(rest.size(), static_cast<std::size_t>(std::max(0.0, std::round(cut_left_))));
        at += dropped;
        cut_left_ -= static_cast<double>(dropped);
        cut_made_ += dropped;
        if (cut_left_ < 0.5) cut_ = cut_stage::fading;
        break;
      }
      case cut_stage::fading: {
        // A raised cosine from what the cut left to what follows it.
        std::array<float, fade_frames> blended;
        const std::size_t count = std::min(fade_length_ - fade_at_, rest.size());
        for (std::size_t i = 0; i < count; ++i) {
          const double w =
              0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(fade_at_ + i + 1) /
                                   static_cast<double>(fade_length_ + 1));
          blended[i] = static_cast<float>(faded_[fade_at_ + i] * (1.0 - w) + rest[i] * w);
        }
        push(std::span<const float>(blended.data(), count));
        fade_at_ += count;
        at += count;
        if (fade_at_ == fade_length_) end_cut();
        break;
      }
    }
  }
  queue_.push({}, settled);
}

void sound_feed::silence(std::uint64_t first, std::uint64_t count) {
  take_unheard();
  // An empty queue stays empty: there is nothing to hear.
  if (queue_.empty()) return;
  plan(first, count);
  std::uint64_t left = count;
  static constexpr std::array<float, resampler::piece> zeros{};
  while (left > 0) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    const std::size_t made =
        resampler_.process(std::span<const float>(zeros.data(), piece), rate_.ratio(), resampled_);
    pass(std::span<const float>(resampled_.data(), made), true);
    left -= piece;
  }
}

void sound_feed::drain() {
  // Nothing is heard: nothing to wait for.
  if (unheard_.load(std::memory_order_acquire)) {
    queue_.finish();
    return;
  }
  // The inputs the resampler holds back for its look-ahead, with the last
  // level held after them.
  if (!queue_.empty()) {
    std::array<float, resampler::half_width> held;
    held.fill(resampler_.last_input());
    push_resampled(held, true);
  }
  abandon_cut();
  queue_.push({}, true);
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
