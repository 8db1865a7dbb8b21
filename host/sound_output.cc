#include "host/sound_output.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "audio_library.h"
#include "pc/speaker_renderer.h"

namespace host {
namespace {

constexpr std::int64_t ns_per_second = 1'000'000'000;

// The device's thread inherits the signal mask of the thread that starts it;
// a full mask keeps every signal on the program's own thread.
class signals_blocked {
 public:
  signals_blocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous_);
  }
  ~signals_blocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  signals_blocked(const signals_blocked&) = delete;
  signals_blocked& operator=(const signals_blocked&) = delete;

 private:
  sigset_t previous_;
};

void sleep_ns(std::int64_t ns) {
  if (ns > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
}

}  // namespace

sound_output::sound_output(const pc::real_time_pacer& clock)
    : clock_(clock), ring_(new float[capacity]) {}

sound_output::~sound_output() {
  close_device();
}

void sound_output::close_device() noexcept {
  if (device_ == 0) return;
  sdl_->close_audio_device(device_);
  sdl_->quit_subsystem(SDL_INIT_AUDIO);
  device_ = 0;
}

void sound_output::open() {
  if (opened_) return;
  opened_ = true;
  std::string reason;
  sdl_ = load_sdl_audio(reason);
  if (sdl_ == nullptr) {
    report_no_device(reason.c_str());
    return;
  }
  const signals_blocked blocked;
  if (sdl_->init_subsystem(SDL_INIT_AUDIO) != 0) {
    report_no_device(sdl_->get_error());
    return;
  }
  SDL_AudioSpec wanted{};
  wanted.freq = static_cast<int>(pc::output_hz);
  wanted.format = AUDIO_F32SYS;
  wanted.channels = 1;
  wanted.samples = 240;  // 5 ms: whole milliseconds, as SDL's disk driver times its writes
  wanted.callback = [](void* self, Uint8* stream, int length) { fill(self, stream, length); };
  wanted.userdata = this;
  SDL_AudioSpec obtained{};
  device_ = sdl_->open_audio_device(nullptr, 0, &wanted, &obtained, 0);
  if (device_ == 0) {
    reason = sdl_->get_error();
    sdl_->quit_subsystem(SDL_INIT_AUDIO);
    report_no_device(reason.c_str());
    return;
  }
  device_buffer_frames_ = obtained.samples;
  sdl_->pause_audio_device(device_, 0);
}

void sound_output::report_no_device(const char* reason) {
  std::string line = "sonolist: no audio device (";
  for (const char* c = reason; *c != '\0'; ++c) line += (*c == '\n' || *c == '\r') ? ' ' : *c;
  line += "), playing on without sound\n";
  // One write, so the line comes whole.
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

std::int64_t sound_output::frames_until(std::int64_t ns) const {
  return ns * static_cast<std::int64_t>(pc::output_hz) / ns_per_second;
}

bool sound_output::queue_is_dry() const {
  return read_.load(std::memory_order_acquire) == (written_.load(std::memory_order_relaxed) >> 1) &&
         lead_.load(std::memory_order_acquire) == 0;
}

// The first sample is heard at its due time plus the latency: what comes
// later than that is dropped, and until then the queue plays on as it ended.
void sound_output::start_on_dry_queue(std::uint64_t first, std::span<const float>& samples) {
  const std::int64_t now = pc::real_time_pacer::now_ns();
  std::int64_t lead = frames_until(clock_.due_ns_of_sample(first) + latency_ns - now);
  if (lead < 0) {
    const auto late = std::min<std::uint64_t>(static_cast<std::uint64_t>(-lead), samples.size());
    late_samples_ += late;
    samples = samples.subspan(late);
    lead = 0;
  }
  const auto bounded = std::min<std::int64_t>(lead, frames_until(2 * latency_ns));
  if (!samples.empty()) lead_.store(static_cast<std::uint64_t>(bounded), std::memory_order_release);
}

void sound_output::write(std::uint64_t first, std::span<const float> samples, bool settled) {
  if (!opened_) return;
  if (device_ == 0) {
    write_without_device(first, samples, settled);
    return;
  }
  if (queue_is_dry()) start_on_dry_queue(first, samples);
  append(samples, settled);
}

void sound_output::silence(std::uint64_t first, std::uint64_t count) {
  if (!opened_) return;
  if (device_ == 0) {
    const std::int64_t now = pc::real_time_pacer::now_ns();
    if (queue_end_ns_ > now) {
      queue_end_ns_ += static_cast<std::int64_t>(count) * ns_per_second / pc::output_hz;
    }
    last_settled_ = true;
    static_cast<void>(first);
    return;
  }
  // An empty queue stays empty: there is nothing to hear.
  if (!queue_is_dry()) append_silence(count);
}

// A device whose clock runs slower than the host's lets the queue grow past
// the target; SDL's disk driver, timed by whole-millisecond sleeps, is a few
// percent slow. Silence is shortened first, which nobody hears: the excess
// is left out of it. Inside a sound only a large excess leaves out samples,
// one in 64 at most, since each slip shifts what follows by a sample.
std::uint64_t sound_output::excess_frames() const {
  const std::uint64_t queued = (written_.load(std::memory_order_relaxed) >> 1) -
                               read_.load(std::memory_order_acquire) +
                               lead_.load(std::memory_order_acquire);
  const auto target = static_cast<std::uint64_t>(frames_until(latency_ns));
  return queued > target ? queued - target : 0;
}

std::uint64_t sound_output::samples_to_leave_out(std::uint64_t count) const {
  const std::uint64_t excess = excess_frames();
  if (excess <= static_cast<std::uint64_t>(frames_until(5 * latency_ns))) return 0;
  return std::min(excess / 16, count / 64);
}

void sound_output::append(std::span<const float> samples, bool settled) {
  const std::uint64_t left_out = samples_to_leave_out(samples.size());
  const std::uint64_t every = left_out > 0 ? samples.size() / left_out : samples.size() + 1;
  const std::uint64_t written = written_.load(std::memory_order_relaxed) >> 1;
  const std::uint64_t room = capacity - (written - read_.load(std::memory_order_acquire));
  std::uint64_t count = 0;
  for (std::uint64_t i = 0; i < samples.size() && count < room; ++i) {
    if (i % every == every - 1) continue;
    ring_[(written + count++) % capacity] = samples[i];
  }
  written_.store(((written + count) << 1) | (settled ? 1 : 0), std::memory_order_release);
}

void sound_output::append_silence(std::uint64_t count) {
  const std::uint64_t kept = count - std::min(count, excess_frames());
  const std::uint64_t written = written_.load(std::memory_order_relaxed) >> 1;
  const std::uint64_t room = capacity - (written - read_.load(std::memory_order_acquire));
  const std::uint64_t n = std::min(kept, room);
  for (std::uint64_t i = 0; i < n; ++i) ring_[(written + i) % capacity] = 0.0f;
  written_.store(((written + n) << 1) | 1, std::memory_order_release);
}

void sound_output::write_without_device(std::uint64_t first, std::span<const float> samples,
                                        bool settled) {
  // As with a device: on an empty queue the first sample starts playing at
  // its due time plus the latency, and what is later than that is dropped.
  const std::int64_t now = pc::real_time_pacer::now_ns();
  std::int64_t count = static_cast<std::int64_t>(samples.size());
  if (queue_end_ns_ <= now) {
    if (!last_settled_) underruns_.fetch_add(1, std::memory_order_relaxed);
    const std::int64_t start = clock_.due_ns_of_sample(first) + latency_ns;
    const std::int64_t late = std::min(std::max<std::int64_t>(frames_until(now - start), 0), count);
    late_samples_ += static_cast<std::uint64_t>(late);
    count -= late;
    queue_end_ns_ = std::max(now, std::min(start, now + 2 * latency_ns));
  }
  queue_end_ns_ += count * ns_per_second / pc::output_hz;
  last_settled_ = settled;
}

void sound_output::fill(void* self, std::uint8_t* stream, int length) noexcept {
  static_cast<sound_output*>(self)->consume(reinterpret_cast<float*>(stream),
                                            static_cast<std::size_t>(length) / sizeof(float));
}

void sound_output::decay(float* out, std::size_t count) noexcept {
  // While nothing new comes the sound goes on as the high-pass filter lets a
  // resting speaker decay, so a gap in the queue makes no click.
  const auto pole = static_cast<float>(pc::speaker_renderer::high_pass_pole);
  for (std::size_t i = 0; i < count; ++i) {
    tail_ *= pole;
    if (tail_ > -1e-9f && tail_ < 1e-9f) tail_ = 0.0f;
    out[i] = tail_;
  }
}

void sound_output::consume(float* out, std::size_t count) noexcept {
  if (stopped_.load(std::memory_order_relaxed)) {
    std::fill(out, out + count, 0.0f);
    return;
  }
  const std::uint64_t written = written_.load(std::memory_order_acquire);
  std::size_t done = 0;
  if (const std::uint64_t lead = lead_.load(std::memory_order_acquire); lead > 0) {
    done = std::min<std::size_t>(lead, count);
    decay(out, done);
    lead_.fetch_sub(done, std::memory_order_release);
  }
  const std::uint64_t read = read_.load(std::memory_order_relaxed);
  const std::size_t taken = std::min<std::size_t>((written >> 1) - read, count - done);
  for (std::size_t i = 0; i < taken; ++i) out[done + i] = ring_[(read + i) % capacity];
  if (taken > 0) tail_ = out[done + taken - 1];
  done += taken;
  read_.store(read + taken, std::memory_order_release);
  if (done < count) {
    const bool settled = (written & 1) != 0;
    if (!settled && !starving_) underruns_.fetch_add(1, std::memory_order_relaxed);
    starving_ = starving_ || !settled;
    decay(out + done, count - done);
  } else {
    starving_ = false;
  }
}

void sound_output::drain() noexcept {
  if (!opened_) return;
  if (device_ == 0) {
    sleep_ns(queue_end_ns_ - pc::real_time_pacer::now_ns());
    return;
  }
  const std::uint64_t queued = (written_.load(std::memory_order_relaxed) >> 1) -
                               read_.load(std::memory_order_acquire) +
                               lead_.load(std::memory_order_acquire);
  // Bounded, should the device have stopped taking samples.
  const std::int64_t give_up = pc::real_time_pacer::now_ns() +
                               static_cast<std::int64_t>(queued) * ns_per_second / pc::output_hz +
                               500'000'000;
  while (!queue_is_dry() && !stopped_.load(std::memory_order_relaxed) &&
         pc::real_time_pacer::now_ns() < give_up) {
    sleep_ns(1'000'000);
  }
  // The device has taken the last samples but still has its own buffer to play.
  sleep_ns(2 * static_cast<std::int64_t>(device_buffer_frames_) * ns_per_second / pc::output_hz);
  close_device();
  opened_ = false;
}

}  // namespace host
