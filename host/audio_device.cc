#include "host/audio_device.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "host/audio_library.h"
#include "host/blocked_signals.h"
#include "host/notes.h"
#include "host/player_frame.h"

namespace host {
namespace {

std::int64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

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

namespace {

enum class open_result { opened, failed, no_answer, no_thread };

// One try: the opening thread, waited for open_patience_ns at most.
open_result try_open(const SDL_AudioSpec& wanted, std::shared_ptr<opening>& shared,
                     reason_text& reason) {
  try {
    shared = std::make_shared<opening>();
    // SDL's threads, started by the opening thread, take over its mask: the
    // program's signals stay with the main thread. SIGFPE stays open, as a
    // trap belongs to the thread that caused it.
    const blocked_signals blocked(asynchronous_signals());
    std::thread([shared, wanted] { open_on_this_thread(shared, wanted); }).detach();
  } catch (const std::exception& failure) {
    reason.set("cannot start a thread: ", failure.what());
    return open_result::no_thread;
  }
  std::unique_lock held(shared->lock);
  const bool answered =
      shared->finished.wait_for(held, std::chrono::nanoseconds(audio_device::open_patience_ns),
                                [&] { return shared->now != opening::stage::waiting; });
  if (!answered) {
    shared->now = opening::stage::abandoned;
    return open_result::no_answer;
  }
  if (shared->now == opening::stage::failed) {
    reason = shared->reason;
    return open_result::failed;
  }
  return open_result::opened;
}

// Whether the PipeWire server that SDL's driver connected to still takes
// connections: a stopped server still does, one that went away does not.
bool pipewire_server_gone() {
  const char* folder = std::getenv("PIPEWIRE_RUNTIME_DIR");
  if (folder == nullptr) folder = std::getenv("XDG_RUNTIME_DIR");
  const char* name = std::getenv("PIPEWIRE_REMOTE");
  if (name == nullptr) name = "pipewire-0";
  if (folder == nullptr && name[0] != '/') return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = name[0] == '/' ? std::string(name) : std::string(folder) + "/" + name;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket < 0) return false;
  const int connected =
      ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = connected == 0 ? 0 : errno;
  ::close(socket);
  return error == ECONNREFUSED || error == ENOENT;
}

// The graph's quantum for a stream that asks for `latency` ("frames/rate",
// PIPEWIRE_LATENCY's form; the asked default when unset or unreadable).
std::int64_t pipewire_quantum_ns(const char* latency) {
  std::string_view text = latency != nullptr ? latency : audio_device::pipewire_latency;
  const std::size_t slash = text.find('/');
  std::int64_t frames = 0;
  std::int64_t rate = 0;
  if (slash == std::string_view::npos ||
      std::from_chars(text.data(), text.data() + slash, frames).ec != std::errc{} ||
      std::from_chars(text.data() + slash + 1, text.data() + text.size(), rate).ec != std::errc{} ||
      frames <= 0 || rate <= 0 || frames > rate * 10) {
    return pipewire_quantum_ns(audio_device::pipewire_latency);
  }
  const std::int64_t at_48k = frames * playout::frames_per_second / rate;
  std::int64_t quantum = 32;
  while (quantum * 2 <= at_48k) quantum *= 2;
  return quantum * playout::ns_per_second / playout::frames_per_second;
}

}  // namespace

bool audio_device::open(playout::stream_ring& ring) {
  // libpulse's own override of the server's buffer for this process: SDL
  // asks for one period only. The user's setting stands.
  char asked_ms[16] = {};
  std::to_chars(asked_ms, asked_ms + sizeof asked_ms - 1, server_latency_ms);
  ::setenv("PULSE_LATENCY_MSEC", asked_ms, 0);
  // libpipewire's for its streams, read as the stream connects.
  ::setenv("PIPEWIRE_LATENCY", pipewire_latency, 0);
  SDL_AudioSpec wanted{};
  wanted.freq = static_cast<int>(playout::frames_per_second);
  wanted.format = AUDIO_F32SYS;
  wanted.channels = 1;
  wanted.samples =
      period_frames_asked;  // whole milliseconds, as SDL's disk driver times its writes
  playing_.ring = &ring;
  wanted.callback = fill;
  wanted.userdata = &playing_;

  // A server busy with many clients at once may refuse one connection: a
  // failed open is tried once more. One that does not answer is not.
  std::shared_ptr<opening> shared;
  reason_text reason;
  open_result result = try_open(wanted, shared, reason);
  if (result == open_result::failed) result = try_open(wanted, shared, reason);
  switch (result) {
    case open_result::opened: break;
    case open_result::no_thread:
      notes::write("sonolist: no audio device (", reason.get(), "), playing on without sound");
      return false;
    case open_result::no_answer:
      // The opening thread may hang in SDL for good: the program must not
      // call into SDL again, not even from a static destructor at its end.
      end_without_static_destructors();
      say_none("no answer within 1 s");
      return false;
    case open_result::failed:
      // A load that failed for want of memory can leave the loader's lock
      // held, and the exit's unloading would wait on it for good.
      end_without_static_destructors();
      say_none(reason.get());
      return false;
  }
  std::unique_lock held(shared->lock);
  sdl_ = shared->sdl;
  device_ = shared->device;
  pipewire_ = shared->pipewire;
  period_frames_ = static_cast<std::size_t>(shared->frames);
  const std::int64_t period_ns =
      std::int64_t{shared->frames} * playout::ns_per_second / playout::frames_per_second;
  if (shared->pipewire) {
    // A period in SDL, and one quantum in the graph: the largest power of
    // two within the latency the stream asks for.
    delay_ns_ = period_ns + pipewire_quantum_ns(std::getenv("PIPEWIRE_LATENCY"));
  } else if (shared->pulse) {
    // A period in SDL, and what the server is asked to hold.
    const char* setting = std::getenv("PULSE_LATENCY_MSEC");
    const std::int64_t server_ms = setting != nullptr ? std::atoll(setting) : server_latency_ms;
    delay_ns_ = period_ns + std::max<std::int64_t>(0, server_ms) * 1'000'000;
  } else {
    // A period in SDL and one in the device's own buffer.
    delay_ns_ = 2 * period_ns;
  }
  held.unlock();
  playing_.last_pull_ns.store(monotonic_ns(), std::memory_order_relaxed);
  sdl_->pause_audio_device(device_, 0);
  return true;
}

void audio_device::say_none(const char* reason) noexcept {
  notes::write("sonolist: no audio device (", reason, "), playing on without sound");
}

void audio_device::fill(void* playing_to, std::uint8_t* stream, int length) noexcept {
  auto& to = *static_cast<playing*>(playing_to);
  const std::span<float> out(reinterpret_cast<float*>(stream),
                             static_cast<std::size_t>(length) / sizeof(float));
  const std::int64_t now = monotonic_ns();
  to.last_pull_ns.store(now, std::memory_order_relaxed);
  to.ring->pull(out, now);
}

bool audio_device::lost() {
  if (device_ == 0) return false;
  if (sdl_->get_audio_device_status(device_) != SDL_AUDIO_PLAYING) return true;
  return pipewire_ &&
         monotonic_ns() - playing_.last_pull_ns.load(std::memory_order_relaxed) >
             pipewire_quiet_ns &&
         pipewire_server_gone();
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
  const std::uint32_t opened = device_;
  device_ = 0;
  // SDL's close waits for its device thread, which waits for the server: a
  // sink that never takes samples holds it for good. The close is waited
  // for as long as the open.
  std::shared_ptr<closing> shared;
  try {
    shared = std::make_shared<closing>();
    const blocked_signals blocked(asynchronous_signals());
    std::thread([shared, sdl, opened] {
      close_now(sdl, opened);
      const std::scoped_lock held(shared->lock);
      shared->done = true;
      shared->finished.notify_all();
    }).detach();
  } catch (...) {
    // No thread to close on: close here.
    close_now(sdl, opened);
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
