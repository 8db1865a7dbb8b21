#include "host/audio_device.h"

#include <time.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "host/audio_library.h"
#include "host/blocked_signals.h"
#include "host/notes.h"
#include "host/player_frame.h"
#include "pc/host_time.h"
#include "pc/sample_sink.h"

namespace host {
namespace {

// What the opening thread and the waiting one share. The opening thread
// keeps it alive as long as it runs, which may be past the wait.
struct opening {
  enum class stage { waiting, opened, failed, abandoned };

  std::mutex lock;
  std::condition_variable finished;
  stage now = stage::waiting;
  reason_text reason;
  const sdl_audio* sdl = nullptr;
  std::uint32_t device = 0;
  int frames = 0;
  bool pipewire = false;
  bool pulse = false;
};

// Opens the device and tells the waiting thread, or closes it when nobody
// waits any more.
void open_and_answer(const std::shared_ptr<opening>& shared, SDL_AudioSpec wanted,
                     const sdl_audio*& sdl) {
  reason_text reason;
  std::uint32_t device = 0;
  SDL_AudioSpec obtained{};
  bool pipewire = false;
  bool pulse = false;
  try {
    sdl = load_sdl_audio(reason);
    // A load that failed for want of memory can leave the dynamic loader's
    // lock taken for good (seen at an address-space limit of 33152 KB): the
    // exit's unloading of libraries would then wait on it forever.
    if (sdl == nullptr) end_without_static_destructors();
    if (sdl != nullptr) {
      if (sdl->init_subsystem(SDL_INIT_AUDIO) != 0) {
        reason.set(sdl->get_error());
      } else {
        const char* driver = sdl->get_current_audio_driver();
        pipewire = driver != nullptr && std::strcmp(driver, "pipewire") == 0;
        pulse = driver != nullptr && std::strcmp(driver, "pulseaudio") == 0;
        if (pipewire) wanted.samples = audio_device::pipewire_period_frames;
        device = sdl->open_audio_device(nullptr, 0, &wanted, &obtained, 0);
        if (device == 0) {
          reason.set(sdl->get_error());
          sdl->quit_subsystem(SDL_INIT_AUDIO);
        }
      }
    }
  } catch (...) {
    // Only the search for somewhere to play allocates (its paths); SDL
    // reports its own shortage as an error.
    end_without_static_destructors();
    reason.set("out of memory");
  }
  const std::scoped_lock held(shared->lock);
  if (shared->now == opening::stage::abandoned) {
    // Opened too late: nobody plays from it.
    if (device != 0) {
      sdl->close_audio_device(device);
      sdl->quit_subsystem(SDL_INIT_AUDIO);
    }
    return;
  }
  shared->now = device != 0 ? opening::stage::opened : opening::stage::failed;
  shared->reason = reason;
  shared->sdl = sdl;
  shared->device = device;
  shared->frames = obtained.samples;
  shared->pipewire = pipewire;
  shared->pulse = pulse;
  shared->finished.notify_all();
}

// SDL keeps its error text in this thread's storage, which this thread's end
// does not free on its own.
void open_on_this_thread(const std::shared_ptr<opening>& shared, SDL_AudioSpec wanted) noexcept {
  const sdl_audio* sdl = nullptr;
  open_and_answer(shared, wanted, sdl);
  if (sdl != nullptr) sdl->tls_cleanup();
}

}  // namespace

bool audio_device::open(pc::sample_queue& queue) {
  // libpulse's own override of the server's buffer for this process: SDL
  // asks for one period only. The user's setting stands.
  char asked_ms[16] = {};
  std::to_chars(asked_ms, asked_ms + sizeof asked_ms - 1, server_latency_ms);
  ::setenv("PULSE_LATENCY_MSEC", asked_ms, 0);
  // libpipewire's for its streams, read as the stream connects.
  ::setenv("PIPEWIRE_LATENCY", pipewire_latency, 0);
  SDL_AudioSpec wanted{};
  wanted.freq = static_cast<int>(pc::output_hz);
  wanted.format = AUDIO_F32SYS;
  wanted.channels = 1;
  wanted.samples = period_frames;  // whole milliseconds, as SDL's disk driver times its writes
  playing_.queue = &queue;
  wanted.callback = fill;
  wanted.userdata = &playing_;

  std::shared_ptr<opening> shared;
  try {
    shared = std::make_shared<opening>();
    // SDL's threads, started by the opening thread, take over its mask: the
    // program's signals stay with the main thread. SIGFPE stays open, as a
    // trap belongs to the thread that caused it.
    const blocked_signals blocked(asynchronous_signals());
    std::thread([shared, wanted] { open_on_this_thread(shared, wanted); }).detach();
  } catch (const std::exception& failure) {
    notes::write("sonolist: no audio device (cannot start a thread: ", failure.what(),
                 "), playing on without sound");
    return false;
  }

  std::unique_lock held(shared->lock);
  const bool answered =
      shared->finished.wait_for(held, std::chrono::nanoseconds(open_patience_ns),
                                [&] { return shared->now != opening::stage::waiting; });
  if (!answered) {
    shared->now = opening::stage::abandoned;
    held.unlock();
    // The opening thread may hang in SDL for good: the program must not call
    // into SDL again, not even from a static destructor at its end.
    end_without_static_destructors();
    say_none("no answer within 1 s");
    return false;
  }
  if (shared->now == opening::stage::failed) {
    const reason_text reason = shared->reason;
    held.unlock();
    // A load that failed for want of memory can leave the loader's lock
    // held, and the exit's unloading would wait on it for good.
    end_without_static_destructors();
    say_none(reason.get());
    return false;
  }
  sdl_ = shared->sdl;
  device_ = shared->device;
  const std::int64_t period_ns = std::int64_t{shared->frames} * pc::ns_per_second / pc::output_hz;
  if (shared->pipewire) {
    // The stream holds a period partly played and one more queued, and the
    // graph a quantum of up to a period.
    held_ns_ = 3 * period_ns;
    target_ns_ = pipewire_target_ns;
    uneven_frames_ = static_cast<std::size_t>(shared->frames);
    follows_spread_ = false;
  } else {
    const char* setting = std::getenv("PULSE_LATENCY_MSEC");
    const std::int64_t server_ms = setting != nullptr ? std::atoll(setting) : server_latency_ms;
    held_ns_ = period_ns + std::max<std::int64_t>(0, server_ms) * 1'000'000;
    // A PulseAudio server (or PipeWire's) asked to hold so much takes what it
    // lacks of it in one go, up to all of it less a period (40 ms, two
    // periods back to back, of 60): the queue holds at least as much, or each
    // take all but empties it and a render tick that comes late runs it dry.
    target_ns_ = shared->pulse ? std::max<std::int64_t>(pc::queue_target_ns, server_ms * 1'000'000)
                               : pc::queue_target_ns;
    // PipeWire's PulseAudio server moves the top of the fill by up to half a
    // period for a second or two at a time, on the host's clock: that much
    // is no drift to follow.
    uneven_frames_ = shared->pulse ? static_cast<std::size_t>(shared->frames) / 2 : 0;
    // Past that base, the target follows how unevenly the device takes its
    // frames, as watched before the first sound.
    follows_spread_ = true;
  }
  held.unlock();
  sdl_->pause_audio_device(device_, 0);
  return true;
}

void audio_device::say_none(const char* reason) noexcept {
  notes::write("sonolist: no audio device (", reason, "), playing on without sound");
}

std::int64_t audio_device::queue_target_ns() const noexcept {
  if (!follows_spread_) return target_ns_;
  return pc::target_for_spread(target_ns_, playing_.spread.largest());
}

void audio_device::fill(void* device, std::uint8_t* stream, int length) noexcept {
  auto& to = *static_cast<playing*>(device);
  const std::uint64_t before = to.queue->pulled_frames();
  const std::span<float> out(reinterpret_cast<float*>(stream),
                             static_cast<std::size_t>(length) / sizeof(float));
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  to.spread.add(std::int64_t{now.tv_sec} * pc::ns_per_second + now.tv_nsec, before,
                before + out.size());
  to.queue->pull(out);
}

bool audio_device::lost() const noexcept {
  return device_ != 0 && sdl_->get_audio_device_status(device_) != SDL_AUDIO_PLAYING;
}

void audio_device::wait_for_fill() noexcept {
  if (device_ == 0) return;
  sdl_->lock_audio_device(device_);
  sdl_->unlock_audio_device(device_);
}

namespace {

// What the closing thread and the waiting one share, kept alive by the
// closing thread as long as it runs.
struct closing {
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
};

void close_now(const sdl_audio* sdl, std::uint32_t device) noexcept {
  sdl->close_audio_device(device);
  sdl->quit_subsystem(SDL_INIT_AUDIO);
}

}  // namespace

void audio_device::close() noexcept {
  if (device_ == 0) return;
  const sdl_audio* sdl = sdl_;
  const std::uint32_t device = device_;
  device_ = 0;
  // SDL's close waits for its device thread, which waits for the server: a
  // sink that never takes samples holds it for good. The close is waited
  // for as long as the open.
  std::shared_ptr<closing> shared;
  try {
    shared = std::make_shared<closing>();
    const blocked_signals blocked(asynchronous_signals());
    std::thread([shared, sdl, device] {
      close_now(sdl, device);
      const std::scoped_lock held(shared->lock);
      shared->done = true;
      shared->finished.notify_all();
    }).detach();
  } catch (...) {
    // No thread to close on: close here.
    close_now(sdl, device);
    return;
  }
  std::unique_lock held(shared->lock);
  if (!shared->finished.wait_for(held, std::chrono::nanoseconds(close_patience_ns),
                                 [&] { return shared->done; })) {
    // The closing thread is still in SDL: nothing may call into it again.
    end_without_static_destructors();
  }
}

}  // namespace host
