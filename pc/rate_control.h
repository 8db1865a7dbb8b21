// When the queued samples are heard: a fixed latency after their emulated
// time, held there when the device's clock and the host's differ by
// resampling the stream within a fraction of a percent. Pure arithmetic on
// frame counts and host times.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace pc {

// Every sound is heard this long after its emulated time, unless the device
// asks for more (one that takes long periods at once).
inline constexpr std::int64_t queue_target_ns = 40'000'000;

// The 48 kHz frames in `ns`, rounded down.
std::int64_t frames_in(std::int64_t ns);

// A sound that starts on an empty queue: its first sample, due at `due_ns`,
// is heard at due + `heard_after_ns`. So much of the resting decay plays first (at
// most two targets), and samples later than their place are dropped, up to
// all `count` of them.
struct queue_start {
  std::uint64_t lead_frames = 0;
  std::uint64_t late_samples = 0;
};
queue_start start_on_empty_queue(std::int64_t due_ns, std::int64_t now_ns, std::uint64_t count,
                                 std::int64_t heard_after_ns);

// Whether a device just opened has started taking samples at its pace. A
// server may take a first burst at once, to fill its buffer, and then nothing
// for a while: a sink waking from suspend, or an idle one, takes its time
// over its first samples. The device has started once it takes more after
// that burst: the sound starts then, so that none of it is lost.
class start_watch {
 public:
  // A first burst is over this long (5 ms) after its first frame.
  static constexpr std::int64_t burst_ns = 5'000'000;

  // The device's count of frames taken, read at host time `now_ns`.
  bool started(std::int64_t now_ns, std::uint64_t taken);

 private:
  std::int64_t first_ns_ = -1;
  std::uint64_t burst_ = 0;
  bool burst_over_ = false;
};

// How unevenly a device takes its frames: the spread of its count of frames
// taken about a steady line at the output rate, over windows of a second (a
// clock a little off the host's moves the line by far less in a second).
// A device that takes a 20 ms period each 20 ms spreads by 20 ms; one whose
// server takes a whole graph cycle at once spreads by that cycle and the
// periods it takes to refill it: through PipeWire's PulseAudio server, 33
// to 42 ms on its own graph and on PulseAudio, 60 to 66 ms at a forced
// quantum of 2048 frames (bursts of two or three 20 ms periods every
// 42.7 ms). A first burst, and the refill after a device stopped for a
// while, fill the server's buffer and say nothing of its pace: they are not
// counted.
class pull_spread {
 public:
  static constexpr std::int64_t window_ns = 1'000'000'000;
  // A device that took nothing for this long (100 ms) stopped: it starts
  // afresh.
  static constexpr std::int64_t stopped_ns = 100'000'000;

  // A pull at host time `now_ns` that took the count of frames taken from
  // `before` to `after`. The device's thread.
  void add(std::int64_t now_ns, std::uint64_t before, std::uint64_t after) noexcept;
  // The largest spread in frames in any window so far. Any thread.
  std::uint64_t largest() const noexcept { return largest_.load(std::memory_order_relaxed); }

 private:
  std::int64_t burst_ns_ = -1;
  std::int64_t last_ns_ = 0;
  std::int64_t window_ns_ = -1;
  double highest_ = 0.0;
  double lowest_ = 0.0;
  std::atomic<std::uint64_t> largest_{0};
};

// The queue's target for a device whose pulls spread by `spread_frames`, on
// a driver whose own target is `base_ns`. The base is kept for a device that
// spreads by less than it: PulseAudio (29 to 33 ms), and PipeWire's
// PulseAudio server on its own graph of 1024 frames (23 to 32 ms in the
// first 0.1 s). A device that takes as much as the base at once, or more,
// runs the queue dry: the queue holds the spread and a margin (10 ms). At a
// forced quantum of 2048 frames (spreads of 60 to 66 ms) a target of 70 ms
// plays whole, where 40 ms ran dry every few seconds; at 1024 frames of a
// 44.1 kHz graph two periods at once (40 ms) ran it dry in every run.
inline constexpr std::int64_t spread_margin_ns = 10'000'000;
std::int64_t target_for_spread(std::int64_t base_ns, std::uint64_t spread_frames);

// The resampling ratio (output frames per input sample) that holds the
// latency a sound started with, steered from the queue's fill: the device's
// clock runs a little slow or fast against the host's, and a stream squeezed
// or stretched by the same fraction keeps the queue level. An error the ratio
// cannot take back within about a second (a device that stalled, a render
// side that fell behind, a device far off) is taken back at once by one cut
// in the stream instead, which the feed makes (see sound_feed.h).
class rate_control {
 public:
  // A pitch change of 0.5% is below what a listener notices, and real devices
  // keep within a tenth of that.
  static constexpr double ratio_limit = 0.005;
  // An error this far (15 ms) from the reference, as a window reads it, is
  // cut at once: the ratio would take three seconds over it. A
  // device within the ratio's range errs by 11 ms at most while the ratio
  // finds it (0.5% off, from a ratio of 1).
  static constexpr double cut_frames = 720.0;
  // A single reading this far (50 ms) past the reference is a device that
  // stopped taking samples: cut at once, without waiting for the window's
  // end. The readings fall short of the true fill by up to a period (20 ms)
  // and a server's burst, never past it.
  static constexpr double stall_frames = 2400.0;
  // Errors within this much of the reference (3 ms) leave the ratio alone:
  // the fill's readings wander by about that much with the device's and the
  // server's periods, and a device on the host's clock then plays every
  // sample at exactly its pitch and length. A drifting device crosses it in
  // a second or two, and the latency is held at its edge.
  static constexpr double dead_band_frames = 144.0;

  // A device that takes long periods at uneven times (a period per graph
  // cycle while it has room, SDL's PipeWire driver) holds up to this many
  // frames more at one time than at another, in a pattern that may take
  // longer than the windows: the dead band and the cuts' thresholds widen by
  // so much. 0 (the default) for a device that takes its periods evenly.
  void set_unevenness(double frames) { uneven_ = frames; }

  // A sound starts on an empty queue: the fill it finds over its first
  // three tenths of a second is the one to hold. The ratio keeps what it has learnt of
  // the device.
  void restart();
  // Before a push of `count` input samples: `error_frames` is how much later
  // than due + target the next sample is heard by the queue's fill (frames
  // queued less the frames until then at the ratio). Gives the cut due now,
  // if any: frames to drop from the stream (positive) or to fill in with the
  // speaker at rest (negative).
  double measure(double error_frames, std::uint64_t count);
  double ratio() const { return ratio_; }
  // The error past the reference of a reading: while a cut drops frames.
  double excess(double error_frames) const { return error_frames - reference_; }
  // Whether the cut measure() gave last finishes one before it: a drop that
  // ended by single readings, which fall short of the true fill by up to a
  // period, leaves that much; the first window after it reads what is left,
  // and what is past the dead band is cut then, as part of the same cut, so
  // that a silence after it keeps its length.
  bool follow_up() const { return follow_up_; }
  // A cut has ended; the error past the reference is now `excess_frames`,
  // and `settle` asks for the follow-up. The ratio was left alone
  // meanwhile: the cut took the error.
  void cut_done(double excess_frames, bool settle);

 private:
  // The median of the last three windows' tops (the latest alone at a
  // sound's start or after a cut): a server that holds more of the stream
  // for a window reads as a fill a period or more low, though nothing is
  // heard late; a drift goes on over the next windows.
  double steady_top(double top);
  void learn(double error_frames);
  void steer(double error_frames, double seconds);

  double uneven_ = 0.0;
  bool learning_ = true;
  bool settling_ = false;
  bool follow_up_ = false;
  double learnt_sum_ = 0.0;
  int learnt_windows_ = 0;
  double reference_ = 0.0;
  // The largest error read in the window so far, and the input it covers.
  double window_largest_ = 0.0;
  std::uint64_t window_frames_ = 0;
  double tops_[3] = {};
  unsigned tops_seen_ = 0;
  // The windows' errors against the reference, through two smoothing stages.
  double error_first_stage_frames_ = 0.0;
  double error_second_stage_frames_ = 0.0;
  double integral_ = 0.0;
  double wanted_ = 1.0;
  double ratio_ = 1.0;
};

// The device's pace against the host's clock, fitted to the frames it has
// taken by then: a straight line through the last readings, which must span
// at least two seconds and all lie near it, so that a stall or a burst of
// load is never taken for a clock that is off.
class clock_fit {
 public:
  // The span the fit needs, and the readings' spacing.
  static constexpr std::int64_t least_span_ns = 2'000'000'000;
  static constexpr std::int64_t spacing_ns = 125'000'000;
  // How far from the line a reading may be (30 ms): the device takes whole
  // periods (20 ms) at times of its own.
  static constexpr double most_off_frames = 1440.0;

  // A reading: `taken` frames by host time `now_ns`. Readings closer than the
  // spacing to the last one kept are passed over.
  void add(std::int64_t now_ns, std::uint64_t taken);
  // Forget the readings (the device stopped, or a cut was made for a stall).
  void clear() { count_ = 0; }
  // Whether the readings span enough for a fit.
  bool ready() const;
  // The device's frames per host frame, over the readings, when they are
  // steady; 0 when they are too few or not steady.
  double speed() const;

 private:
  static constexpr std::size_t most_readings = 24;
  struct reading {
    std::int64_t ns;
    std::uint64_t taken;
  };
  reading readings_[most_readings] = {};
  std::size_t first_ = 0;
  std::size_t count_ = 0;
};

}  // namespace pc
