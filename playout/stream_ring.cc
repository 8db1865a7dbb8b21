/*
 * Carries sound from the port side, which pushes samples, to the device, which pulls frames,
 * through two running counters: push advances written_ and take advances read_. A pull fills its
 * whole buffer: with queued samples, with a fade once stopped, or with zeros while the stream is
 * held or over. Holds and cuts break the tie between frames handed out and places in the sound, so
 * each break begins a run, and place_of_frame and frame_of_place translate through the runs.
 * Unless abandoned, a pull ends by publishing its time, frame count and averaged lead, from which
 * the player works out what is heard.
 */
#include "playout/stream_ring.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace playout {
namespace {

// The gain `left` frames before a fade's end: a raised cosine, so the last
// frames before the zeros are far below a click.
float fade_gain(std::size_t left) {
  // The gain is 0 at `left` 0, one half in the middle of the ramp and 1 at ramp_frames.
  return static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(left) /
                                                 static_cast<double>(stream_ring::ramp_frames)));
}

}  // namespace

stream_ring::stream_ring()
    : samples_(std::make_unique<float[]>(capacity)),
      in_silence_(std::make_unique<std::uint8_t[]>(capacity)) {}

void stream_ring::start(std::uint64_t place) {
  // The place goes first: a pull that sees started_ through its acquire load then sees this place
  // too.
  first_place_.store(place, std::memory_order_relaxed);
  started_.store(true, std::memory_order_release);
}

// The other side's counter may be seen late: the port side may then count too many samples, the
// pull too few.
std::uint64_t stream_ring::queued() const {
  return written_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire);
}

std::size_t stream_ring::push(std::span<const float> samples, bool in_silence) {
  const std::uint64_t written = written_.load(std::memory_order_relaxed);
  // Takes only what fits and returns that count; the caller keeps the rest and tries again.
  const std::size_t count = std::min<std::uint64_t>(samples.size(), room());
  for (std::size_t i = 0; i < count;) {
    const std::size_t at = (written + i) % capacity;
    const std::size_t piece = std::min<std::size_t>(count - i, capacity - at);
    std::copy_n(samples.data() + i, piece, samples_.get() + at);
    std::fill_n(in_silence_.get() + at, piece, std::uint8_t{in_silence});
    i += piece;
  }
  // Published only after samples and marks are copied, so that take never reads a slot still being
  // filled.
  written_.store(written + count, std::memory_order_release);
  return count;
}

std::size_t stream_ring::push_zeros(std::uint64_t count, bool in_silence) {
  static constexpr std::array<float, 1024> zeros{};
  std::size_t done = 0;
  while (done < count) {
    const std::size_t piece = std::min<std::uint64_t>(count - done, zeros.size());
    const std::size_t pushed = push(std::span<const float>(zeros.data(), piece), in_silence);
    done += pushed;
    // A short push means the ring is full.
    if (pushed < piece) break;
  }
  return done;
}

void stream_ring::abandon() noexcept {
  // Each side sets its own flag before it reads the other's, all in one total order: either the
  // pull sees abandoned_ and leaves the ring alone, or this loop sees the pull and waits it out.
  // Called from within a pull, it would never return.
  abandoned_.store(true, std::memory_order_seq_cst);
  while (pulling_.load(std::memory_order_seq_cst)) {
  }
}

void stream_ring::begin_run(std::uint64_t frame, std::uint64_t place, bool held) noexcept {
  const std::uint64_t count = run_count_.load(std::memory_order_relaxed);
  // The entry is filled before the count that reveals it; beyond most_runs the oldest entry is
  // overwritten.
  runs_[count % most_runs] = run{.frame = frame, .place = place, .held = held};
  run_count_.store(count + 1, std::memory_order_release);
}

// Hands out up to `count` queued samples into `out`, dropping what a key
// cuts of the silences; gives the frames filled.
std::size_t stream_ring::take(float* out, std::size_t count) noexcept {
  const std::uint64_t first = first_place_.load(std::memory_order_relaxed);
  const std::uint64_t written = written_.load(std::memory_order_acquire);
  std::uint64_t read = read_.load(std::memory_order_relaxed);
  std::size_t filled = 0;
  // Without a cut the marks don't matter and whole pieces are copied, two at most where the ring
  // wraps.
  if (!cutting_.load(std::memory_order_acquire)) {
    const std::size_t moved = std::min<std::uint64_t>(count, written - read);
    for (std::size_t i = 0; i < moved;) {
      const std::size_t at = (read + i) % capacity;
      const std::size_t piece = std::min<std::size_t>(moved - i, capacity - at);
      std::copy_n(samples_.get() + at, piece, out + i);
      i += piece;
    }
    read_.store(read + moved, std::memory_order_release);
    return moved;
  }
  bool dropped = false;
  while (filled < count && read < written) {
    const std::size_t at = read % capacity;
    if (in_silence_[at] == 0) {
      // Places have jumped while frames have not, so the sample after a dropped stretch needs a
      // run of its own.
      if (dropped) begin_run(frames_ + filled, first + read, false);
      dropped = false;
      // Each sound sample rearms the fade, so a silence after it keeps its first ramp_frames
      // samples, fading, and loses the rest.
      fade_left_ = ramp_frames;
      out[filled++] = samples_[at];
    } else if (fade_left_ > 0) {
      out[filled++] = samples_[at] * fade_gain(fade_left_ - 1);
      --fade_left_;
    } else {
      dropped = true;
    }
    ++read;
  }
  if (dropped) begin_run(frames_ + filled, first + read, false);
  read_.store(read, std::memory_order_release);
  // Tells the port side, which looks again every period until then, that the times it works out
  // now include the cut.
  cut_taken_.store(true, std::memory_order_release);
  return filled;
}

void stream_ring::pull(std::span<float> out, std::int64_t now_ns) noexcept {
  pulling_.store(true, std::memory_order_seq_cst);
  if (abandoned_.load(std::memory_order_seq_cst)) {
    std::fill(out.begin(), out.end(), 0.0f);
    pulling_.store(false, std::memory_order_seq_cst);
    return;
  }
  // A device that waited longer between two pulls than what it had been
  // handed lasts, by more than its buffer hides: the sound stopped.
  if (last_pull_ns_ >= 0 && seen_sample_) {
    // At 48,000 frames a second, 480 frames last 10 ms; a pull 25 ms after the last is 15 ms late,
    // and counts if that exceeds the threshold.
    const auto lasts_ns =
        static_cast<std::int64_t>(last_pull_size_ * ns_per_second / frames_per_second);
    const std::int64_t late = now_ns - last_pull_ns_ - lasts_ns;
    if (late > stall_threshold_ns_) stalled_ns_.fetch_add(late, std::memory_order_relaxed);
  }
  last_pull_ns_ = now_ns;
  last_pull_size_ = out.size();

  const bool started = started_.load(std::memory_order_acquire);
  std::size_t i = 0;
  while (i < out.size()) {
    if (stopped_.load(std::memory_order_acquire)) {
      // What is left fades over the ramp; zeros follow.
      while (i < out.size() && ramp_left_ > 0) {
        float sample = 0.0f;
        // With nothing left to fade, the ramp ends on this one zero frame.
        if (started && take(&sample, 1) == 0) ramp_left_ = 1;
        out[i++] = sample * fade_gain(ramp_left_ - 1);
        --ramp_left_;
      }
      if (ramp_left_ == 0) ramp_done_.store(true, std::memory_order_release);
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(i), out.end(), 0.0f);
      break;
    }
    const std::uint64_t place =
        first_place_.load(std::memory_order_relaxed) + read_.load(std::memory_order_relaxed);
    // Once holding, the stream resumes only with start_frames queued, or at the end with whatever
    // there is, so that it does not run dry again at once.
    const bool ready = started && (!holding_ || finished_.load(std::memory_order_acquire) ||
                                   queued() >= start_frames);
    const std::size_t taken = ready ? take(out.data() + i, out.size() - i) : 0;
    if (taken > 0) {
      if (holding_) begin_run(frames_ + i, place, false);
      holding_ = false;
      seen_sample_ = true;
      i += taken;
      continue;
    }
    // Nothing queued: after the end the stream goes on as silence; before
    // it the device waits at the place it has reached.
    const std::size_t rest = out.size() - i;
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(i), out.end(), 0.0f);
    // finished_ is read before written_: the player pushes nothing after finishing, so the count
    // read then is final.
    const bool ended =
        finished_.load(std::memory_order_acquire) &&
        read_.load(std::memory_order_relaxed) == written_.load(std::memory_order_acquire);
    if (ended) {
      // An unheld run lets places go on counting through the zeros, which the player's wait for
      // its end place relies on.
      if (holding_ && seen_sample_) begin_run(frames_ + i, place, false);
      holding_ = false;
    } else if (seen_sample_) {
      // Only the first dry pull begins the held run; later ones extend it, all at the same place.
      if (!holding_) begin_run(frames_ + i, place, true);
      holding_ = true;
      // A key's cut waits for the port side's next sound: no pause.
      if (!cutting_.load(std::memory_order_relaxed))
        held_frames_.fetch_add(rest, std::memory_order_relaxed);
    }
    i = out.size();
  }
  frames_ += out.size();
  // How far the frames handed out are ahead of the clock's; averaging it evens out pulls that come
  // in jerks.
  const std::int64_t lead = static_cast<std::int64_t>(frames_) - frames_at(now_ns);
  const std::size_t held = std::min(lead_count_, averaged_pulls);
  const auto size = static_cast<std::int64_t>(out.size());
  const std::int64_t average_so_far = held > 0 ? lead_sum_ / static_cast<std::int64_t>(held) : 0;
  // A pull two pulls late (a stall), or three quarters of one early (the
  // first pulls of a server that fills its buffer in one go), starts anew.
  if (held > 0 && (lead < average_so_far - 2 * size || lead > average_so_far + size * 3 / 4)) {
    lead_count_ = 0;
    lead_sum_ = 0;
  }
  std::int64_t& slot = leads_[lead_count_ % averaged_pulls];
  // Once the table is full, the oldest lead leaves the sum before its slot is reused; after a
  // restart old slots are overwritten without being subtracted.
  if (lead_count_ >= averaged_pulls) lead_sum_ -= slot;
  slot = lead;
  lead_sum_ += lead;
  ++lead_count_;
  const std::int64_t average =
      lead_sum_ / static_cast<std::int64_t>(std::min(lead_count_, averaged_pulls));

  const std::uint32_t sequence = pull_sequence_.load(std::memory_order_relaxed);
  // An odd sequence marks the record as being changed; the fence keeps the new fields from being
  // seen without it.
  pull_sequence_.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  pull_at_ns_.store(now_ns, std::memory_order_relaxed);
  pull_frames_.store(frames_, std::memory_order_relaxed);
  pull_lead_.store(average, std::memory_order_relaxed);
  pull_sequence_.store(sequence + 2, std::memory_order_release);
  pulling_.store(false, std::memory_order_seq_cst);
}

stream_ring::pull_record stream_ring::last_pull() const noexcept {
  for (;;) {
    const std::uint32_t before = pull_sequence_.load(std::memory_order_acquire);
    const pull_record record{.at_ns = pull_at_ns_.load(std::memory_order_relaxed),
                             .frames = pull_frames_.load(std::memory_order_relaxed),
                             .lead = pull_lead_.load(std::memory_order_relaxed)};
    std::atomic_thread_fence(std::memory_order_acquire);
    // An odd or changed sequence means a pull wrote meanwhile, so the three fields may not belong
    // together and are read again.
    if ((before & 1U) == 0 && pull_sequence_.load(std::memory_order_relaxed) == before)
      return record;
  }
}

std::uint64_t stream_ring::place_of_frame(std::uint64_t frame) const noexcept {
  const std::uint64_t count = run_count_.load(std::memory_order_acquire);
  if (count == 0) return 0;
  const std::uint64_t oldest = count > most_runs ? count - most_runs : 0;
  run found = runs_[oldest % most_runs];
  for (std::uint64_t k = count; k > oldest; --k) {
    const run& candidate = runs_[(k - 1) % most_runs];
    if (candidate.frame <= frame) {
      found = candidate;
      break;
    }
  }
  // In a run from frame 1000 at place 5000, frame 1010 gives 5011, the place after that sample; a
  // held run gives 5000 throughout. Frames older than the oldest run kept give its place.
  if (found.held || frame < found.frame) return found.place;
  return found.place + (frame - found.frame) + 1;
}

std::uint64_t stream_ring::frame_of_place(std::uint64_t place) const noexcept {
  const std::uint64_t count = run_count_.load(std::memory_order_acquire);
  if (count == 0) {
    const std::uint64_t first = first_place_.load(std::memory_order_relaxed);
    return last_pull().frames + (place > first ? place - first : 0);
  }
  const run& newest = runs_[(count - 1) % most_runs];
  // A held run can resume no sooner than the next frame to be handed out. Held at place 5000 with
  // 3000 frames out, place 5010 is expected at frame 3010; places before the run give its start.
  const std::uint64_t from =
      newest.held ? std::max(newest.frame, last_pull().frames) : newest.frame;
  return from + (place > newest.place ? place - newest.place : 0);
}

}  // namespace playout
