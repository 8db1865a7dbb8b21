// The renderer's samples into the queue, each heard the fixed latency after
// its emulated time (see rate_control.h). The device's clock sets the pace
// at which the queue empties; the feed resamples what it pushes by the rate
// control's ratio, so the queue's fill and the latency stay where the sound
// started. An error the ratio cannot take back soon (the device stalled, the
// render side fell behind, a device far off) is taken back at once by one
// cut: frames dropped, or the speaker at rest filled in, where it is least
// heard: at once in a silence, else at the next zero crossing, with a short
// crossfade. Without a device the feed plays the queue into nothing itself,
// at the host's pace, so a run keeps the same timing with or without sound.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "pc/host_time.h"
#include "pc/rate_control.h"
#include "pc/real_time_pacer.h"
#include "pc/resampler.h"
#include "pc/sample_queue.h"
#include "pc/sample_sink.h"

namespace pc {

class sound_feed final : public sample_sink {
 public:
  // `schedule` tells when each sample is due.
  sound_feed(host_time& time, const real_time_pacer& schedule, sample_queue& queue);

  // The device that plays: each sound is to be heard `target_ns` after its
  // emulated time (by default queue_target_ns), and the device may take
  // `uneven_frames` more at one time than at another (see
  // rate_control::set_unevenness). Set before the first sound.
  void suit_device(std::int64_t target_ns, std::size_t uneven_frames) {
    target_ns_ = target_ns;
    rate_.set_unevenness(static_cast<double>(uneven_frames));
  }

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
  // stopped taking samples. Without a device nothing is heard: no wait.
  void drain();

  // After the queue's stop(): whether the ramp has been handed out. Without
  // a device the feed first takes what is due by now, as the device would;
  // safe in a signal handler (atomics, the ring, and the host's clock).
  bool ramp_done() noexcept;

  // The frames of crossfade at a cut (2 ms).
  static constexpr std::size_t fade_frames = 96;
  // The longest a cut waits for a zero crossing (10 ms).
  static constexpr std::size_t most_crossing_wait = 480;

  // Samples dropped because they came later than their place.
  std::uint64_t late_samples() const { return late_samples_.load(std::memory_order_relaxed); }
  // The cuts made, and the frames they dropped or filled in.
  std::uint64_t cuts() const { return cuts_.load(std::memory_order_relaxed); }
  std::uint64_t cut_frames() const { return cut_frames_.load(std::memory_order_relaxed); }
  // Set at the first cut made for a device whose clock is steadily more than
  // the ratio's range off the host's, for the host to say once.
  bool clock_out_of_range() const { return clock_off_.load(std::memory_order_relaxed); }
  // The frames those cuts dropped or filled in.
  std::uint64_t clock_cut_frames() const {
    return clock_cut_frames_.load(std::memory_order_relaxed);
  }
  // The frames of sound lost or filled in because something fell behind:
  // the other cuts, the samples too late to play at a sound's start, and
  // after an underrun what the device played of the resting speaker in
  // place of sound, until the sound was back at its place.
  std::uint64_t behind_frames() const {
    return behind_cut_frames_.load(std::memory_order_relaxed) +
           unsure_cut_frames_.load(std::memory_order_relaxed) +
           late_at_start_.load(std::memory_order_relaxed) + queue_.starved_frames() +
           refilled_frames_.load(std::memory_order_relaxed);
  }
  // The resampling ratio (output frames per input sample) now, and the
  // lowest and highest it has had.
  double ratio() const { return ratio_.load(std::memory_order_relaxed); }
  double lowest_ratio() const { return lowest_ratio_.load(std::memory_order_relaxed); }
  double highest_ratio() const { return highest_ratio_.load(std::memory_order_relaxed); }

 private:
  // Where a cut stands: waiting for its place, keeping the frames the
  // crossfade fades out, dropping, or fading in what follows.
  enum class cut_stage : std::uint8_t { none, waiting, keeping, dropping, fading };

  void take_unheard() noexcept;
  void plan(std::uint64_t first, std::uint64_t count);
  void push_resampled(std::span<const float> samples, bool settled);
  void pass(std::span<const float> frames, bool settled);
  std::size_t cut_at(std::span<const float> frames);
  void fill_in(std::size_t count);
  void end_cut();
  bool clock_far_off() const;
  void abandon_cut();
  void push(std::span<const float> frames);

  host_time& time_;
  const real_time_pacer& schedule_;
  sample_queue& queue_;
  std::int64_t target_ns_ = queue_target_ns;
  rate_control rate_;
  clock_fit fit_;
  resampler resampler_;
  std::array<float, resampler::most_output(resampler::piece) + 1> resampled_{};
  std::atomic<std::uint64_t> late_samples_{0};
  std::atomic<std::uint64_t> cuts_{0};
  std::atomic<std::uint64_t> cut_frames_{0};
  std::atomic<std::uint64_t> behind_cut_frames_{0};
  std::atomic<std::uint64_t> clock_cut_frames_{0};
  std::atomic<std::uint64_t> refilled_frames_{0};
  std::atomic<std::uint64_t> late_at_start_{0};
  // Cuts made before the device's pace was known, until it is.
  std::atomic<std::uint64_t> unsure_cut_frames_{0};
  std::atomic<bool> clock_off_{false};
  std::atomic<double> ratio_{1.0};
  std::atomic<double> lowest_ratio_{1.0};
  std::atomic<double> highest_ratio_{1.0};

  // The cut under way: its stage, the frames still to drop or fill in, the
  // frames waited for a crossing, the frames the crossfade fades out, and
  // whether the device's clock is the cause.
  cut_stage cut_ = cut_stage::none;
  double cut_left_ = 0.0;
  bool cut_drops_ = false;
  bool cut_follows_up_ = false;
  enum class cause : std::uint8_t { clock, behind, unsure } cut_cause_ = cause::unsure;
  std::size_t waited_ = 0;
  std::uint64_t cut_made_ = 0;
  std::array<float, fade_frames> faded_{};
  std::size_t fade_length_ = 0;
  std::size_t fade_at_ = 0;
  // The last frame pushed.
  float last_pushed_ = 0.0f;

  // The stand-in consumer; whoever holds `taking_` runs it.
  std::atomic<bool> unheard_{false};
  std::atomic_flag taking_;
  std::int64_t unheard_since_ns_ = 0;
  std::uint64_t unheard_taken_ = 0;
};

}  // namespace pc
