#include "playout/player.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pc/speaker_renderer.h"

namespace playout {
namespace {

constexpr std::uint64_t cycles_per_second = 1'193'180;
// After the last block, emulated time runs on in steps of this many cycles
// (a tenth of a second) until the sound has come to rest, at most a
// hundred of them.
constexpr std::uint64_t tail_step_cycles = cycles_per_second / 10;
constexpr int most_tail_steps = 100;
// A level below this is not heard: the run ends once the sound has decayed
// below it (as the render's file ends there).
constexpr float heard_level = 0.001f;
// Without a device, a piece of the report waits until the port side has
// gone on this far past it (1 ms), so that the text of a sound whose first
// edge opens the device waits for the device.
constexpr std::uint64_t moved_on_frames = 48;
// The shortest wait of the port side.
constexpr std::int64_t min_wait_ns = 1'000'000;

constexpr std::int64_t frames_in(std::int64_t ns) {
  return ns * 6 / 125'000;
}
constexpr std::int64_t ns_of_frames(std::int64_t frames) {
  return frames * 125'000 / 6;
}

}  // namespace

std::uint64_t silence_cycles(std::int32_t duration_4096ths) {
  const auto duration = static_cast<std::uint64_t>(std::max(duration_4096ths, 0));
  return (duration * cycles_per_second + 2048) / 4096;
}

player::player(host& host, device& device, pc::speaker_model::kind speaker)
    : host_(host),
      device_(device),
      sink_(*this, speaker),
      speaker_(sink_, pc::emulated_pc::first_cycle),
      pc_(speaker_, pc::emulated_pc::rendering::at_service_points, this) {
  to_host_clock(host_.now_ns(), place_now());
}

player::~player() = default;

std::uint64_t player::place_now() const {
  return pc::speaker_renderer::sample_at(pc_.cycles());
}

void player::to_host_clock(std::int64_t at_ns, std::uint64_t place) {
  mode_ = mode::host_clock;
  origin_ns_ = at_ns;
  origin_place_ = place;
}

std::uint64_t player::heard_end(std::int64_t now) const {
  if (mode_ == mode::host_clock) {
    return origin_place_ +
           static_cast<std::uint64_t>(frames_in(std::max<std::int64_t>(0, now - origin_ns_)));
  }
  const stream_ring::pull_record pulled = ring_.last_pull();
  if (pulled.frames == 0) return 0;
  // The device plays on at its average pace, but never past what a pull
  // gives it beyond the last one.
  const std::int64_t handed = std::min(stream_ring::frames_at(now) + pulled.lead,
                                       static_cast<std::int64_t>(pulled.frames) + period_frames_);
  const std::int64_t frame = handed - delay_frames_;
  if (frame < 0) return 0;
  return ring_.place_of_frame(static_cast<std::uint64_t>(frame));
}

std::int64_t player::heard_at(std::uint64_t place, std::int64_t now) const {
  if (mode_ == mode::host_clock) {
    if (place + 1 <= origin_place_) return now;
    return origin_ns_ + ns_of_frames(static_cast<std::int64_t>(place + 1 - origin_place_));
  }
  const stream_ring::pull_record pulled = ring_.last_pull();
  // Nothing taken yet: the device is looked at again after a period.
  if (pulled.frames == 0) return now + ns_of_frames(std::max<std::int64_t>(period_frames_, 48));
  const auto frame = static_cast<std::int64_t>(ring_.frame_of_place(place));
  return ns_of_frames(frame + delay_frames_ - pulled.lead);
}

void player::look(std::int64_t now) {
  host_.look();
  if (mode_ == mode::device && now >= next_device_look_ns_) {
    next_device_look_ns_ = now + device_look_ns;
    const stream_ring::pull_record pulled = ring_.last_pull();
    const std::int64_t since = pulled.frames > 0 ? pulled.at_ns : origin_ns_;
    if (device_.lost() || now - since > silent_device_ns) lose_device(now);
  }
  if (listing_.empty() || output_failed_) return;
  std::uint64_t heard = heard_end(now);
  if (mode_ == mode::host_clock) {
    const std::uint64_t moved_on = place_now();
    heard = std::min(heard, moved_on > moved_on_frames ? moved_on - moved_on_frames : 0);
  }
  if (!listing_.release(heard,
                        [&](std::span<const char> bytes) { return host_.write_output(bytes); }))
    output_failed_ = true;
}

void player::wait(std::int64_t now, std::int64_t until) {
  if (!listing_.empty() && !output_failed_) {
    until = std::min(until, std::max(now, heard_at(*listing_.next_place(), now)));
  }
  if (mode_ == mode::device) until = std::min(until, next_device_look_ns_);
  // Until the device has dropped what a key cut, when text is heard is not
  // known: it is looked at again after a period.
  if (key_seen_ && mode_ == mode::device && !ring_.cut_taken())
    until = std::min(until, now + ns_of_frames(std::max<std::int64_t>(period_frames_, 48)));
  // A wait is never shorter than a millisecond: where the heard time of a
  // piece of text is due but the device's count has not reached it yet (a
  // pull that comes late), the port side must not spin.
  host_.wait_until(std::max(until, now + min_wait_ns));
  // A key that waits ends the silence being heard and every later one: what
  // the stream holds of them goes.
  if (!key_seen_ && host_.key_waiting()) {
    key_seen_ = true;
    ring_.cut_silences();
  }
}

// The device's server went away: the run plays on without sound from
// where it was heard when the device last took samples, on the host's clock.
void player::lose_device(std::int64_t now) {
  const stream_ring::pull_record pulled = ring_.last_pull();
  std::int64_t at = now;
  std::uint64_t place = origin_place_;
  if (pulled.frames > 0) {
    at = pulled.at_ns;
    const std::int64_t frame = static_cast<std::int64_t>(pulled.frames) - delay_frames_;
    place = std::max(origin_place_,
                     frame > 0 ? ring_.place_of_frame(static_cast<std::uint64_t>(frame)) : 0);
  }
  ring_.abandon();
  to_host_clock(at, place);
  host_.note("sonolist: audio device lost, playing on without sound");
}

std::uint64_t player::pace(std::uint64_t cycles) {
  std::int64_t now = host_.now_ns();
  look(now);
  for (;;) {
    std::int64_t until = 0;
    if (mode_ == mode::device) {
      const auto queued = static_cast<std::int64_t>(ring_.queued());
      if (queued <= frames_in(ahead_ns)) break;
      until = now + ns_of_frames(queued - frames_in(refill_ns));
    } else {
      const auto place = static_cast<std::int64_t>(pc::speaker_renderer::sample_at(cycles));
      const auto heard = static_cast<std::int64_t>(heard_end(now));
      if (place <= heard + frames_in(host_ahead_ns)) break;
      until = now + ns_of_frames(place - heard - frames_in(host_ahead_ns) / 2);
    }
    wait(now, until);
    now = host_.now_ns();
    look(now);
  }
  return cycles;
}

void player::sound_starts(std::uint64_t cycles) {
  sounded_ = true;
  const std::uint64_t place = pc::speaker_renderer::sample_at(cycles);
  pc::speaker_renderer::prepare();
  sink_.start_at(place);
  ring_.start(place);
  const bool heard = device_.open(ring_);
  const std::int64_t now = host_.now_ns();
  if (!heard) {
    // The open took host time that emulated time knows nothing of: the
    // sound starts from here.
    to_host_clock(now, place);
    return;
  }
  mode_ = mode::device;
  origin_ns_ = now;
  origin_place_ = place;
  delay_frames_ = frames_in(device_.delay_ns());
  period_frames_ = static_cast<std::int64_t>(device_.period_frames());
  ring_.set_stall_threshold(device_.delay_ns());
  next_device_look_ns_ = now + device_look_ns;
}

void player::block_read() {
  clock_.block_read();
  if (mode_ == mode::host_clock && !listing_.empty() && !output_failed_ &&
      !listing_.release_all([&](std::span<const char> bytes) { return host_.write_output(bytes); }))
    output_failed_ = true;
}

bool player::say(std::span<const char> text) {
  if (output_failed_) return false;
  const std::uint64_t place = place_now();
  if (text.size() > listing::byte_room) {
    listing_.release_all([&](std::span<const char> bytes) { return host_.write_output(bytes); });
    return host_.write_output(text);
  }
  while (!listing_.fits(text.size())) {
    const std::int64_t now = host_.now_ns();
    look(now);
    if (output_failed_) return false;
    if (listing_.fits(text.size())) break;
    wait(now, heard_at(*listing_.next_place(), now));
  }
  listing_.hold(place, text);
  return true;
}

void player::push(std::span<const float> samples, bool in_silence) {
  while (mode_ == mode::device) {
    samples = samples.subspan(ring_.push(samples, in_silence));
    if (samples.empty()) return;
    // Full: the device has stopped taking samples for a while.
    const std::int64_t now = host_.now_ns();
    look(now);
    wait(now, now + ns_of_frames(static_cast<std::int64_t>(stream_ring::capacity / 4)));
  }
}

void player::push_zeros(std::uint64_t count, bool in_silence) {
  while (mode_ == mode::device && count > 0) {
    count -= ring_.push_zeros(count, in_silence);
    if (count == 0) return;
    const std::int64_t now = host_.now_ns();
    look(now);
    wait(now, now + ns_of_frames(static_cast<std::int64_t>(stream_ring::capacity / 4)));
  }
}

void player::end() {
  if (ending_) return;
  ending_ = true;
  clock_.block_read();
  std::uint64_t end_place = place_now();
  if (sounded_ && mode_ == mode::device) {
    // The sound comes to rest, and the run ends once it has been heard.
    pc_.publish();
    for (int step = 0; step < most_tail_steps && !sink_.resting(); ++step) {
      pc_.idle(tail_step_cycles);
      pace(pc_.cycles());
    }
    speaker_.finish();
    end_place = std::max(end_place, sink_.loud_end());
  }
  ring_.finish();
  // What the device says of its delay may be a period off: the device
  // closes a period after the end is heard by its count, so that the close
  // never cuts the last sound.
  const std::int64_t margin = mode_ == mode::device ? ns_of_frames(period_frames_) : 0;
  for (;;) {
    const std::int64_t now = host_.now_ns();
    look(now);
    if (heard_end(now - margin) >= end_place) break;
    wait(now, heard_at(end_place - 1, now) + margin);
  }
  if (!output_failed_ &&
      !listing_.release_all([&](std::span<const char> bytes) { return host_.write_output(bytes); }))
    output_failed_ = true;
  host_.look();
  if (mode_ == mode::device) device_.close();
}

void player::end_at_once() noexcept {
  ring_.stop();
  if (mode_ != mode::device) return;
  // The device fades what it has not taken to silence; once the fade has
  // reached the server and been played, the run ends.
  const std::int64_t give_up = host_.now_ns() + 50'000'000;
  while (!ring_.ramp_done() && host_.now_ns() < give_up)
    host_.sleep_until(host_.now_ns() + 1'000'000);
  if (ring_.ramp_done()) host_.sleep_until(host_.now_ns() + device_.delay_ns());
}

void player::stream_sink::write(std::uint64_t first, std::span<const float> samples,
                                bool /*settled*/) {
  resting_ = false;
  scratch_.assign(samples.begin(), samples.end());
  model_.process(scratch_);
  take(first, scratch_);
}

void player::stream_sink::silence(std::uint64_t first, std::uint64_t count) {
  static constexpr std::size_t piece_size = 1024;
  // The model's own tail first; after it, exact zeros.
  while (count > 0 && !model_.quiet(std::numeric_limits<float>::min())) {
    const std::size_t piece = std::min<std::uint64_t>(count, piece_size);
    scratch_.assign(piece, 0.0f);
    model_.process(scratch_);
    take(first, scratch_);
    first += piece;
    count -= piece;
  }
  resting_ = model_.quiet(std::numeric_limits<float>::min());
  if (first + count <= start_ || count == 0) return;
  if (first < start_) {
    count -= start_ - first;
    first = start_;
  }
  while (count > 0) {
    std::uint64_t run_end = 0;
    const bool quiet = in_silence(first, run_end);
    const std::uint64_t piece = std::min(count, run_end - first);
    owner_.push_zeros(piece, quiet);
    first += piece;
    count -= piece;
  }
}

void player::stream_sink::take(std::uint64_t first, std::span<const float> samples) {
  if (first + samples.size() <= start_) return;
  if (first < start_) {
    samples = samples.subspan(start_ - first);
    first = start_;
  }
  for (std::size_t i = samples.size(); i > 0; --i) {
    if (std::fabs(samples[i - 1]) >= heard_level) {
      loud_end_ = first + i;
      break;
    }
  }
  while (!samples.empty()) {
    std::uint64_t run_end = 0;
    const bool quiet = in_silence(first, run_end);
    const std::size_t piece = std::min<std::uint64_t>(samples.size(), run_end - first);
    owner_.push(samples.first(piece), quiet);
    samples = samples.subspan(piece);
    first += piece;
  }
}

bool player::stream_sink::in_silence(std::uint64_t place, std::uint64_t& run_end) {
  while (!silences_.empty() && silences_.front().until <= place) silences_.erase(silences_.begin());
  if (silences_.empty()) {
    run_end = std::numeric_limits<std::uint64_t>::max();
    return false;
  }
  const range& next = silences_.front();
  if (place < next.from) {
    run_end = next.from;
    return false;
  }
  run_end = next.until;
  return true;
}

void player::stream_sink::silence_from(std::uint64_t place) {
  silences_.push_back({place, std::numeric_limits<std::uint64_t>::max()});
}

void player::stream_sink::silence_until(std::uint64_t place) {
  if (silences_.empty()) return;
  if (silences_.back().from >= place) {
    silences_.pop_back();
  } else {
    silences_.back().until = place;
  }
}

void player::silence_clock::block_read() {
  // The next sound's first edge rings in the samples just before it: they
  // belong to the sound, and a key's cut keeps them.
  const std::uint64_t place = owner_.place_now();
  constexpr std::uint64_t ringing = pc::speaker_renderer::kernel_half_width;
  if (anchored_) owner_.sink_.silence_until(place > ringing ? place - ringing : 0);
  anchored_ = false;
}

pc::clock_time player::silence_clock::now() {
  if (!anchored_) {
    anchored_ = true;
    start_ns_ = now_ns_;
    start_cycles_ = owner_.pc_.cycles();
    owner_.sink_.silence_from(owner_.place_now());
  }
  return {now_ns_};
}

void player::silence_clock::sleep_until(pc::clock_time time) {
  if (time.nanoseconds <= now_ns_) return;
  now_ns_ = time.nanoseconds;
  const std::int64_t waited = now_ns_ - start_ns_;
  // The shortest silence that lasts at least `waited`.
  const std::int64_t duration = (waited * 4096 + ns_per_second - 1) / ns_per_second;
  const std::uint64_t target =
      start_cycles_ + silence_cycles(static_cast<std::int32_t>(std::min<std::int64_t>(
                          duration, std::numeric_limits<std::int32_t>::max())));
  if (target > owner_.pc_.cycles()) owner_.pc_.idle(target - owner_.pc_.cycles());
  owner_.pace(owner_.pc_.cycles());
}

}  // namespace playout
