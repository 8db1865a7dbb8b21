#include "pc/sound_feed.h"

#include <algorithm>
#include <array>

#include "pc/latency_policy.h"

namespace pc {

sound_feed::sound_feed(host_time& time, const real_time_pacer& schedule, sample_queue& queue)
    : time_(time), schedule_(schedule), queue_(queue) {}

void sound_feed::play_unheard() {
  unheard_ = true;
  unheard_since_ns_ = time_.now_ns();
  unheard_taken_ = 0;
}

void sound_feed::take_unheard() {
  if (!unheard_) return;
  const auto due =
      static_cast<std::uint64_t>(latency::frames_in(time_.now_ns() - unheard_since_ns_));
  std::array<float, 256> nowhere{};
  while (unheard_taken_ < due) {
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(due - unheard_taken_, nowhere.size()));
    queue_.pull(std::span<float>(nowhere.data(), count));
    unheard_taken_ += count;
  }
}

void sound_feed::write(std::uint64_t first, std::span<const float> samples, bool settled) {
  take_unheard();
  if (queue_.empty()) {
    const latency::start start = latency::start_on_empty_queue(schedule_.due_ns_of_sample(first),
                                                               time_.now_ns(), samples.size());
    late_samples_ += start.late_samples;
    samples = samples.subspan(start.late_samples);
    if (samples.empty()) return;
    queue_.lead_in(start.lead_frames);
  }
  push_leaving_out(samples, settled);
}

// Leaves out every so many samples, evenly spread over the block.
void sound_feed::push_leaving_out(std::span<const float> samples, bool settled) {
  const std::uint64_t left_out =
      latency::sound_samples_to_leave_out(queue_.queued(), samples.size());
  if (left_out == 0) {
    queue_.push(samples, settled);
    return;
  }
  const std::size_t every = samples.size() / left_out;
  for (std::size_t at = 0; at < samples.size(); at += every) {
    const bool skips_one = at + every <= samples.size();
    const std::size_t run = skips_one ? every - 1 : samples.size() - at;
    queue_.push(samples.subspan(at, run), settled && at + every >= samples.size());
    if (skips_one) ++slipped_samples_;
  }
}

void sound_feed::silence(std::uint64_t /*first*/, std::uint64_t count) {
  take_unheard();
  // An empty queue stays empty: there is nothing to hear.
  if (!queue_.empty()) queue_.push_silence(latency::silence_to_keep(queue_.queued(), count));
}

void sound_feed::drain() {
  const std::int64_t give_up =
      time_.now_ns() + static_cast<std::int64_t>(queue_.queued()) * ns_per_second / output_hz +
      ns_per_second / 2;
  for (;;) {
    take_unheard();
    const std::int64_t now = time_.now_ns();
    if (queue_.empty() || queue_.stopped() || now >= give_up) return;
    time_.sleep_until(now + 1'000'000);
  }
}

}  // namespace pc
