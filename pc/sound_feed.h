// The renderer's samples into the queue, each heard the fixed latency after
// its emulated time (see latency_policy.h). Without a device the feed plays
// the queue into nothing itself, at the host's pace, so a run keeps the same
// timing with or without sound.
#pragma once

#include <cstdint>
#include <span>

#include "pc/host_time.h"
#include "pc/real_time_pacer.h"
#include "pc/sample_queue.h"
#include "pc/sample_sink.h"

namespace pc {

class sound_feed final : public sample_sink {
 public:
  // `schedule` tells when each sample is due.
  sound_feed(host_time& time, const real_time_pacer& schedule, sample_queue& queue);

  // No device takes the samples: from now on the feed takes them as a device
  // would, as host time passes.
  void play_unheard();

  // The render side.
  void write(std::uint64_t first, std::span<const float> samples, bool settled) override;
  void silence(std::uint64_t first, std::uint64_t count) override;

  // After the render side's last write: waits until the queue has played out,
  // or stopped, or for longer than it holds plus half a second should the
  // device have stopped taking samples.
  void drain();

  // Samples dropped because they came later than their place.
  std::uint64_t late_samples() const { return late_samples_; }
  // Samples left out to bring a growing queue back to the target.
  std::uint64_t slipped_samples() const { return slipped_samples_; }

 private:
  void take_unheard();
  void push_leaving_out(std::span<const float> samples, bool settled);

  host_time& time_;
  const real_time_pacer& schedule_;
  sample_queue& queue_;
  std::uint64_t late_samples_ = 0;
  std::uint64_t slipped_samples_ = 0;

  bool unheard_ = false;
  std::int64_t unheard_since_ns_ = 0;
  std::uint64_t unheard_taken_ = 0;
};

}  // namespace pc
