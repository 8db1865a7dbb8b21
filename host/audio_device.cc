#include "host/audio_device.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "audio_library.h"
#include "host/blocked_signals.h"
#include "host/host_dos.h"
#include "host/notes.h"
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
};

// Opens the device and tells the waiting thread, or closes it when nobody
// waits any more.
void open_and_answer(const std::shared_ptr<opening>& shared, SDL_AudioSpec wanted,
                     const sdl_audio*& sdl) {
  reason_text reason;
  std::uint32_t device = 0;
  SDL_AudioSpec obtained{};
  try {
    sdl = load_sdl_audio(reason);
    if (sdl != nullptr) {
      if (sdl->init_subsystem(SDL_INIT_AUDIO) != 0) {
        reason.set(sdl->get_error());
      } else {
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
  SDL_AudioSpec wanted{};
  wanted.freq = static_cast<int>(pc::output_hz);
  wanted.format = AUDIO_F32SYS;
  wanted.channels = 1;
  wanted.samples = period_frames;  // whole milliseconds, as SDL's disk driver times its writes
  wanted.callback = fill;
  wanted.userdata = &queue;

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
    say_none(reason.get());
    return false;
  }
  sdl_ = shared->sdl;
  device_ = shared->device;
  const char* setting = std::getenv("PULSE_LATENCY_MSEC");
  const std::int64_t server_ms = setting != nullptr ? std::atoll(setting) : server_latency_ms;
  held_ns_ = std::int64_t{shared->frames} * pc::ns_per_second / pc::output_hz +
             std::max<std::int64_t>(0, server_ms) * 1'000'000;
  held.unlock();
  sdl_->pause_audio_device(device_, 0);
  return true;
}

void audio_device::say_none(const char* reason) noexcept {
  notes::write("sonolist: no audio device (", reason, "), playing on without sound");
}

void audio_device::fill(void* queue, std::uint8_t* stream, int length) noexcept {
  static_cast<pc::sample_queue*>(queue)->pull(std::span<float>(
      reinterpret_cast<float*>(stream), static_cast<std::size_t>(length) / sizeof(float)));
}

bool audio_device::lost() const noexcept {
  return device_ != 0 && sdl_->get_audio_device_status(device_) != SDL_AUDIO_PLAYING;
}

void audio_device::wait_for_fill() noexcept {
  if (device_ == 0) return;
  sdl_->lock_audio_device(device_);
  sdl_->unlock_audio_device(device_);
}

void audio_device::close() noexcept {
  if (device_ == 0) return;
  sdl_->close_audio_device(device_);
  sdl_->quit_subsystem(SDL_INIT_AUDIO);
  device_ = 0;
}

}  // namespace host
