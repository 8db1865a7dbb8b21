// The stream on its way to the audio device: the emulated PC's samples in
// order, each at its place (its sample number since emulated cycle 0), with
// one producer (the port side) and one consumer (the device's thread).
//
// The device's own count of frames is the timeline. The consumer records
// what it hands out as runs of frames, each run either the stream from a
// place on or a hold at one place (the stream had nothing to give: the
// device started before the first sample, or the render side fell behind),
// so that the frame the device plays now tells the place heard.
//
// Samples rendered in a silence are marked as such: once a key has been
// pressed, the consumer drops what is queued of the silences, the one it is
// in among them, after a short fade.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace playout {

inline constexpr std::uint32_t frames_per_second = 48'000;
inline constexpr std::int64_t ns_per_second = 1'000'000'000;

class stream_ring {
 public:
  // 2.7 s: more than the render runs ahead.
  static constexpr std::uint64_t capacity = std::uint64_t{1} << 17;
  // The fade at a stop and where a key drops a silence: 4 ms.
  static constexpr std::size_t ramp_frames = 192;

  stream_ring();
  stream_ring(const stream_ring&) = delete;
  stream_ring& operator=(const stream_ring&) = delete;

  // Producer side. The first sample's place, before the first push.
  void start(std::uint64_t place);
  // Appends what fits and gives the count appended.
  std::size_t push(std::span<const float> samples, bool in_silence);
  std::size_t push_zeros(std::uint64_t count, bool in_silence);
  // Nothing follows: after the last sample the consumer plays on with zeros,
  // as the stream after its end.
  void finish() noexcept { finished_.store(true, std::memory_order_release); }
  // Frames pushed and not yet handed out.
  std::uint64_t queued() const;
  std::uint64_t room() const { return capacity - queued(); }

  // Any thread: from now on what is queued of a silence is dropped.
  void cut_silences() noexcept { cutting_.store(true, std::memory_order_release); }
  // The consumer has pulled since the cut began: the runs show what it dropped.
  bool cut_taken() const noexcept { return cut_taken_.load(std::memory_order_acquire); }
  // Any thread, a signal handler too: what is not handed out yet fades to
  // zero over the ramp, and zeros follow.
  void stop() noexcept { stopped_.store(true, std::memory_order_release); }
  bool ramp_done() const noexcept { return ramp_done_.load(std::memory_order_acquire); }
  // The device is gone: the consumer takes nothing more from the ring.
  // Returns once a pull under way is over.
  void abandon() noexcept;

  // The stream starts, and after the render side fell behind starts again,
  // only once this much is queued (or the stream has ended): a short start
  // would run dry while the render side gets ahead.
  static constexpr std::uint64_t start_frames = frames_per_second / 4;

  // Consumer side: fills `out`, handed out at host time `now_ns`.
  void pull(std::span<float> out, std::int64_t now_ns) noexcept;

  // Any thread. The last pull: when, and every frame handed out until then.
  struct pull_record {
    std::int64_t at_ns = 0;
    std::uint64_t frames = 0;
    // The device's count against the host's clock, averaged over its last
    // pulls: frames handed out by host time `t` are about frames_at(t) +
    // lead. A device's thread wakes unevenly, and some drivers pull a period
    // at every second or third cycle of their server: the average holds
    // still where each pull alone jitters. A pull later than two pulls'
    // worth (a stall), or well early (a server filling its buffer at the
    // start), starts the average anew.
    std::int64_t lead = 0;
  };
  static constexpr std::int64_t frames_at(std::int64_t ns) { return ns * 6 / 125'000; }
  pull_record last_pull() const noexcept;
  // The place that frame `frame` of the device's count plays, or 0 before
  // the first sample: a frame held at a place plays what comes before it.
  std::uint64_t place_of_frame(std::uint64_t frame) const noexcept;
  // The device's frame at which `place` plays, should nothing be dropped or
  // held from the last run on; 0 when the ring has not started.
  std::uint64_t frame_of_place(std::uint64_t place) const noexcept;
  // The frames held after the first sample while the stream had nothing to
  // give, and the host time the device waited between its pulls beyond
  // what it had been handed (a server that stopped): the sound's pauses.
  std::uint64_t held_frames() const noexcept {
    return held_frames_.load(std::memory_order_relaxed);
  }
  std::int64_t stalled_ns() const noexcept { return stalled_ns_.load(std::memory_order_relaxed); }
  // A stall counts once the device has waited this much longer than what it
  // was handed lasts.
  void set_stall_threshold(std::int64_t ns) noexcept { stall_threshold_ns_ = ns; }

 private:
  struct run {
    std::uint64_t frame = 0;
    std::uint64_t place = 0;
    bool held = false;
  };
  static constexpr std::size_t most_runs = 1024;

  void begin_run(std::uint64_t frame, std::uint64_t place, bool held) noexcept;
  std::size_t take(float* out, std::size_t count) noexcept;

  std::unique_ptr<float[]> samples_;
  std::unique_ptr<std::uint8_t[]> in_silence_;
  std::atomic<std::uint64_t> first_place_{0};
  std::atomic<bool> started_{false};
  alignas(64) std::atomic<std::uint64_t> written_{0};
  std::atomic<bool> finished_{false};
  alignas(64) std::atomic<std::uint64_t> read_{0};
  std::atomic<bool> cutting_{false};
  std::atomic<bool> cut_taken_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> ramp_done_{false};
  std::atomic<bool> abandoned_{false};
  std::atomic<bool> pulling_{false};

  // The consumer's record of its pulls (a sequence lock) and of its runs.
  std::atomic<std::uint32_t> pull_sequence_{0};
  std::atomic<std::int64_t> pull_at_ns_{0};
  std::atomic<std::uint64_t> pull_frames_{0};
  std::atomic<std::int64_t> pull_lead_{0};
  std::array<run, most_runs> runs_{};
  std::atomic<std::uint64_t> run_count_{0};
  std::atomic<std::uint64_t> held_frames_{0};
  std::atomic<std::int64_t> stalled_ns_{0};

  // The consumer's own.
  std::uint64_t frames_ = 0;
  bool holding_ = true;
  bool seen_sample_ = false;
  std::size_t fade_left_ = ramp_frames;
  std::size_t ramp_left_ = ramp_frames;
  std::int64_t last_pull_ns_ = -1;
  std::uint64_t last_pull_size_ = 0;
  static constexpr std::size_t averaged_pulls = 16;
  std::array<std::int64_t, averaged_pulls> leads_{};
  std::size_t lead_count_ = 0;
  std::int64_t lead_sum_ = 0;
  std::int64_t stall_threshold_ns_ = 200'000'000;
};

}  // namespace playout
