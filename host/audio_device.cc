#include "host/audio_device.h"

#include <unistd.h>

#include <span>
#include <string>
#include <string_view>

#include "audio_library.h"
#include "host/blocked_signals.h"
#include "pc/host_time.h"
#include "pc/sample_sink.h"

namespace host {
namespace {

// Built in place rather than in a std::string: with memory short, the line
// must still come.
void report_no_device(const char* reason) noexcept {
  static constexpr char start[] = "sonolist: no audio device (";
  static constexpr char end[] = "), playing on without sound\n";
  char line[512];
  std::size_t length = 0;
  const auto append = [&](const char* text, std::size_t room) {
    for (; *text != '\0' && length < room; ++text) {
      line[length++] = (*text == '\n' || *text == '\r') ? ' ' : *text;
    }
  };
  append(start, sizeof line);
  append(reason, sizeof line - (sizeof end - 1));
  for (const char c : std::string_view(end)) line[length++] = c;
  // One write, so the line comes whole.
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, length);
}

}  // namespace

void audio_device::say_none(const char* reason) noexcept {
  report_no_device(reason);
}

bool audio_device::fail(const char* reason) {
  report_no_device(reason);
  return false;
}

bool audio_device::open(pc::sample_queue& queue) {
  std::string reason;
  sdl_ = load_sdl_audio(reason);
  if (sdl_ == nullptr) return fail(reason.c_str());
  // SDL's thread takes over this thread's mask: every signal stays with the
  // program's own thread.
  const blocked_signals blocked(all_signals());
  if (sdl_->init_subsystem(SDL_INIT_AUDIO) != 0) return fail(sdl_->get_error());
  SDL_AudioSpec wanted{};
  wanted.freq = static_cast<int>(pc::output_hz);
  wanted.format = AUDIO_F32SYS;
  wanted.channels = 1;
  wanted.samples = 240;  // 5 ms: whole milliseconds, as SDL's disk driver times its writes
  wanted.callback = fill;
  wanted.userdata = &queue;
  SDL_AudioSpec obtained{};
  device_ = sdl_->open_audio_device(nullptr, 0, &wanted, &obtained, 0);
  if (device_ == 0) {
    reason = sdl_->get_error();
    sdl_->quit_subsystem(SDL_INIT_AUDIO);
    return fail(reason.c_str());
  }
  buffer_frames_ = obtained.samples;
  sdl_->pause_audio_device(device_, 0);
  return true;
}

void audio_device::fill(void* queue, std::uint8_t* stream, int length) noexcept {
  static_cast<pc::sample_queue*>(queue)->pull(std::span<float>(
      reinterpret_cast<float*>(stream), static_cast<std::size_t>(length) / sizeof(float)));
}

std::int64_t audio_device::buffer_ns() const {
  return std::int64_t{buffer_frames_} * pc::ns_per_second / pc::output_hz;
}

void audio_device::close() noexcept {
  if (device_ == 0) return;
  sdl_->close_audio_device(device_);
  sdl_->quit_subsystem(SDL_INIT_AUDIO);
  device_ = 0;
}

}  // namespace host
