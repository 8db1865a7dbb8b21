// The renderer's samples into the queue, each heard the fixed latency after
// its emulated time (see latency_policy.h). The device's clock sets the pace
// at which the queue empties; the feed resamples what it pushes by the rate
// control's ratio, so the queue's fill and the latency stay where the sound
// started. Without a device the feed plays the queue into nothing itself, at
// the host's pace, so a run keeps the same timing with or without sound.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "pc/host_time.h"
#include "pc/latency_policy.h"
#include "pc/real_time_pacer.h"
#include "pc/resampler.h"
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

  // After the render side's last write: waits until the queue has played out
  // and the resting level has decayed below the queue's quiet level in what
  // the consumer hands out (exact zeros follow), or until a stop, or for
  // longer than the queue holds plus half a second should the device have
  // stopped taking samples.
  void drain();

  // After the queue's stop(): whether the ramp has been handed out. Without
  // a device the feed first takes what is due by now, as the device would;
  // safe in a signal handler (atomics, the ring, and the host's clock).
  bool ramp_done() noexcept;

  // Samples dropped because they came later than their place.
  std::uint64_t late_samples() const { return late_samples_.load(std::memory_order_relaxed); }
  // Frames left out (or repeated) because the device's clock is beyond the
  // ratio's range.
  std::uint64_t slipped_samples() const { return slipped_samples_.load(std::memory_order_relaxed); }
  // Set at the first slip, for the host to say once.
  bool clock_out_of_range() const { return slipped_samples() > 0; }
  // The resampling ratio (output frames per input sample) now, and the
  // lowest and highest it has had.
  double ratio() const { return ratio_.load(std::memory_order_relaxed); }
  double lowest_ratio() const { return lowest_ratio_.load(std::memory_order_relaxed); }
  double highest_ratio() const { return highest_ratio_.load(std::memory_order_relaxed); }

 private:
  void take_unheard() noexcept;
  void measure(std::uint64_t first, std::uint64_t count);
  void push_resampled(std::span<const float> samples, bool settled);
  void push_slipping(std::span<float> frames, std::int64_t slips, bool settled);

  host_time& time_;
  const real_time_pacer& schedule_;
  sample_queue& queue_;
  latency::rate_control rate_;
  resampler resampler_;
  std::array<float, resampler::most_output(resampler::piece) + 1> resampled_{};
  std::atomic<std::uint64_t> late_samples_{0};
  std::atomic<std::uint64_t> slipped_samples_{0};
  std::atomic<double> ratio_{1.0};
  std::atomic<double> lowest_ratio_{1.0};
  std::atomic<double> highest_ratio_{1.0};

  // The stand-in consumer; whoever holds `taking_` runs it.
  std::atomic<bool> unheard_{false};
  std::atomic_flag taking_;
  std::int64_t unheard_since_ns_ = 0;
  std::uint64_t unheard_taken_ = 0;
};

}  // namespace pc
