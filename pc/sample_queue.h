// The samples on their way from the renderer to the audio device: a ring of
// 48 kHz mono floats with one producer (the render side) and one consumer (the
// device's thread, or the feed itself when no device hears them).
//
// While nothing is queued the consumer goes on with the resting speaker's
// decay through the DC block, from the last sample it played, so a gap makes
// no click. Running out is an underrun only while the speaker sounds: after a
// piece that the producer marks settled only that decay could follow anyway.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace pc {

class sample_queue {
 public:
  // 1.4 s at 48 kHz: far more than the latency target, so a full ring means
  // the consumer stopped taking samples.
  static constexpr std::uint64_t capacity = std::uint64_t{1} << 16;

  // What the consumer found at its last pull.
  enum class state : std::uint8_t {
    resting,  // nothing queued, and the speaker settled: silence is right
    playing,  // samples were played
    starved,  // nothing queued while the speaker was sounding: an underrun
  };

  sample_queue();
  sample_queue(const sample_queue&) = delete;
  sample_queue& operator=(const sample_queue&) = delete;

  // Producer side. Appends what fits and gives the count appended. `settled`:
  // after these samples the speaker only decays until its next edge.
  std::size_t push(std::span<const float> samples, bool settled);
  std::size_t push_silence(std::uint64_t count);
  // Only on an empty queue: `frames` of the resting decay come before the
  // next sample, so that it is heard that much later.
  void lead_in(std::uint64_t frames);

  // Frames not yet played, the lead-in included; from either side.
  std::uint64_t queued() const;
  bool empty() const { return queued() == 0; }

  // Consumer side: fills `out` with the lead-in, the queued samples and then
  // the decay. After stop(), silence.
  void pull(std::span<float> out) noexcept;
  state last_state() const noexcept { return state_.load(std::memory_order_relaxed); }
  // How often the consumer ran out while the speaker was sounding.
  std::uint64_t underruns() const noexcept { return underruns_.load(std::memory_order_relaxed); }

  // From any thread or a signal handler: silence from now on.
  void stop() noexcept { stopped_.store(true, std::memory_order_relaxed); }
  bool stopped() const noexcept { return stopped_.load(std::memory_order_relaxed); }

 private:
  void decay(float* out, std::size_t count) noexcept;

  std::unique_ptr<float[]> ring_;
  // Counts of samples written and read since the start; the producer also
  // publishes the written count at which the speaker last settled, before the
  // count itself, so a consumer that sees a count sees its settledness too.
  alignas(64) std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint64_t> settled_at_{0};
  alignas(64) std::atomic<std::uint64_t> read_{0};
  std::atomic<std::uint64_t> lead_{0};
  std::atomic<bool> stopped_{false};
  std::atomic<state> state_{state::resting};
  std::atomic<std::uint64_t> underruns_{0};
  // The consumer's own: the last level it played, for the decay.
  float tail_ = 0.0f;
};

}  // namespace pc
