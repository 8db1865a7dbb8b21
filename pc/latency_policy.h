// When the queued samples are heard: a fixed latency after their emulated
// time, held there when the device's clock and the host's differ by
// resampling the stream within a fraction of a percent. Pure arithmetic on
// frame counts and host times.
#pragma once

#include <cstdint>

namespace pc::latency {

// Every sound is heard this long after its emulated time.
inline constexpr std::int64_t target_ns = 40'000'000;

// The 48 kHz frames in `ns`, rounded down.
std::int64_t frames_in(std::int64_t ns);
std::uint64_t target_frames();

// A sound that starts on an empty queue: its first sample, due at `due_ns`,
// is heard at due + target. So much of the resting decay plays first (at most
// two targets), and samples later than their place are dropped, up to all
// `count` of them.
struct start {
  std::uint64_t lead_frames = 0;
  std::uint64_t late_samples = 0;
};
start start_on_empty_queue(std::int64_t due_ns, std::int64_t now_ns, std::uint64_t count);

// The resampling ratio (output frames per input sample) that holds the
// latency a sound started with, steered from the queue's fill: the device's
// clock runs a little slow or fast against the host's, and a stream squeezed
// or stretched by the same fraction keeps the queue level. A device beyond
// the ratio's range gets slips as well: single frames left out or repeated,
// spread evenly.
class rate_control {
 public:
  // A pitch change of 0.5% is below what a listener notices, and real devices
  // keep within a tenth of that.
  static constexpr double ratio_limit = 0.005;
  // With the ratio at its limit, an error past this (10 ms) starts the
  // slips. A device just within the range errs by 7.4 ms at most while the
  // ratio finds it (0.45% slow, from a ratio of 1).
  static constexpr double slip_threshold_frames = 480.0;
  // A queue running short is nearer an underrun: there the slips (repeated
  // frames) start at 5 ms.
  static constexpr double short_slip_threshold_frames = 240.0;
  // Errors within this much of the reference (3 ms) leave the ratio alone:
  // the fill's readings wander by about that much with the device's and the
  // server's periods, and a device on the host's clock then plays every
  // sample at exactly its pitch and length. A drifting device crosses it in
  // a second or two, and the latency is held at its edge.
  static constexpr double dead_band_frames = 144.0;

  // A sound starts on an empty queue: the fill it finds over its first
  // three tenths of a second is the one to hold. The ratio keeps what it has learnt of
  // the device.
  void restart();
  // Before a push of `count` input samples: `error_frames` is how much later
  // than due + target the next sample is heard by the queue's fill (frames
  // queued less the frames until then at the ratio).
  void measure(double error_frames, std::uint64_t count);
  double ratio() const { return ratio_; }

  // Frames to leave out of (positive) or repeat in (negative) the next
  // `count` output frames; some only while the ratio is at its limit and the
  // error keeps past the threshold.
  std::int64_t slips(std::uint64_t count);
  // Frames to leave out of (positive) or add to (negative) a silence of
  // `count` samples, in the same case: the error, at most the silence.
  std::int64_t silence_change(std::uint64_t count) const;
  // The fill changed by `frames` besides the ratio's work (slips, a changed
  // silence); the error follows at once.
  void moved(double frames);

 private:
  void learn(double error_frames);
  void steer(double error_frames, double seconds);
  bool beyond_range() const;

  bool learning_ = true;
  double learnt_sum_ = 0.0;
  int learnt_windows_ = 0;
  double reference_ = 0.0;
  // The largest error read in the window so far, and the input it covers.
  double window_largest_ = 0.0;
  std::uint64_t window_frames_ = 0;
  // The windows' errors against the reference, through two smoothing stages.
  double smooth_ = 0.0;
  double smoother_ = 0.0;
  double integral_ = 0.0;
  double wanted_ = 1.0;
  double ratio_ = 1.0;
  double slip_debt_ = 0.0;
};

}  // namespace pc::latency
