// The samples on their way from the renderer to the audio device: a ring of
// 48 kHz mono floats with one producer (the render side) and one consumer (the
// device's thread, or the feed itself when no device hears them).
//
// While nothing is queued the consumer goes on with the resting speaker's
// decay through the DC block, from the last sample it played, so a gap makes
// no click. Running out is an underrun only while the speaker sounds: after a
// piece that the producer marks settled only that decay could follow anyway.
//
// What the consumer hands out passes three stages: the electrical signal (the
// lead-in's decay, the queued samples, the decay after them), then the
// post-filter if one is set (a model of what the speaker makes of it), then
// the ramp to silence after a stop.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace pc {

// A filter on everything the consumer hands out, in place, on the consumer's
// thread (so it must not block or allocate).
class post_filter {
 public:
  virtual ~post_filter() = default;
  virtual void process(std::span<float> samples) noexcept = 0;
  // Whether the filter's state is below `level`, so that its output stays
  // below it while its input does.
  virtual bool quiet(float level) const noexcept = 0;
};

class sample_queue {
 public:
  // 1.4 s at 48 kHz: far more than the latency target, so a full ring means
  // the consumer stopped taking samples.
  static constexpr std::uint64_t capacity = std::uint64_t{1} << 16;
  // -60 dBFS: a step from below it to silence is no click.
  static constexpr float quiet_level = 0.001f;
  // The fade after a stop: 4 ms, long enough to take the click out of a cut,
  // short enough to count as at once.
  static constexpr std::size_t ramp_frames = 192;

  // What the consumer found at its last pull.
  enum class state : std::uint8_t {
    resting,  // nothing queued, and the speaker settled: silence is right
    playing,  // samples were played
    starved,  // nothing queued while the speaker was sounding: an underrun
  };

  sample_queue();
  sample_queue(const sample_queue&) = delete;
  sample_queue& operator=(const sample_queue&) = delete;

  // Before the consumer's first pull; the filter outlives the queue's use.
  void set_post_filter(post_filter* filter) { filter_ = filter; }

  // Producer side. Appends what fits and gives the count appended. `settled`:
  // after these samples the speaker only decays until its next edge.
  std::size_t push(std::span<const float> samples, bool settled);
  std::size_t push_silence(std::uint64_t count);
  // Only on an empty queue: `frames` of the resting decay come before the
  // next sample, so that it is heard that much later.
  void lead_in(std::uint64_t frames);
  // No sample follows: once the queue has played and what the consumer hands
  // out is quiet, it hands out exact zeros.
  void finish() noexcept { finishing_.store(true, std::memory_order_release); }

  // Frames not yet played, the lead-in included; from either side.
  std::uint64_t queued() const;
  bool empty() const { return queued() == 0; }

  // Consumer side: fills `out` with the lead-in, the queued samples and then
  // the decay, through the post-filter; after stop(), the ramp, then zeros.
  void pull(std::span<float> out) noexcept;
  state last_state() const noexcept { return state_.load(std::memory_order_relaxed); }
  // How often the consumer ran out while the speaker was sounding, and the
  // frames of the resting decay it handed out in place of sound then.
  std::uint64_t underruns() const noexcept { return underruns_.load(std::memory_order_relaxed); }
  std::uint64_t starved_frames() const noexcept {
    return starved_frames_.load(std::memory_order_relaxed);
  }
  // Every frame the consumer has taken: the device's own count of time.
  std::uint64_t pulled_frames() const noexcept {
    return pulled_frames_.load(std::memory_order_acquire);
  }
  // The consumer hands out exact zeros from now on (after finish() or the
  // ramp).
  bool silent() const noexcept { return silent_.load(std::memory_order_acquire); }

  // From any thread or a signal handler: what the consumer has not handed
  // out yet fades to zero over the ramp.
  void stop() noexcept { stopped_.store(true, std::memory_order_release); }
  bool stopped() const noexcept { return stopped_.load(std::memory_order_acquire); }
  // After stop(): the ramp's last frame has been handed out. Safe in a
  // signal handler.
  bool ramp_done() const noexcept { return stopped() && silent(); }

 private:
  // Fills `out` with the electrical signal; true when the queue ran out.
  bool fill_electrical_signal(std::span<float> out) noexcept;
  void decay(float* out, std::size_t count) noexcept;
  void ramp(std::span<float> out) noexcept;
  bool quiet(float last) const noexcept;

  std::unique_ptr<float[]> ring_;
  // Counts of samples written and read since the start; the producer also
  // publishes the written count at which the speaker last settled, before the
  // count itself, so a consumer that sees a count sees its settledness too.
  alignas(64) std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint64_t> settled_at_{0};
  std::atomic<bool> finishing_{false};
  alignas(64) std::atomic<std::uint64_t> read_{0};
  std::atomic<std::uint64_t> lead_{0};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> silent_{false};
  std::atomic<state> state_{state::resting};
  std::atomic<std::uint64_t> underruns_{0};
  std::atomic<std::uint64_t> starved_frames_{0};
  std::atomic<std::uint64_t> pulled_frames_{0};
  // The consumer's own: the last electrical level it played, for the decay,
  // and the frames of the ramp still to hand out.
  float tail_ = 0.0f;
  std::size_t ramp_left_ = ramp_frames;
  post_filter* filter_ = nullptr;
};

}  // namespace pc
