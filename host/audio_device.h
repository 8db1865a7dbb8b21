// The host's audio device (SDL2, the default device, 48 kHz mono float32; SDL
// converts when the device differs), playing from the sample queue on SDL's
// own thread.
#pragma once

#include <cstdint>

#include "pc/sample_queue.h"

namespace host {

struct sdl_audio;

class audio_device {
 public:
  audio_device() = default;
  ~audio_device() { close(); }
  audio_device(const audio_device&) = delete;
  audio_device& operator=(const audio_device&) = delete;

  // Opens the default device and starts it playing from `queue`; or says in
  // one line on standard error that there is none, and gives false.
  bool open(pc::sample_queue& queue);
  bool is_open() const { return device_ != 0; }
  // What the device still holds once it has taken the last samples.
  std::int64_t buffer_ns() const;
  void close() noexcept;

  // The one line on standard error that says the run goes on without sound.
  static void say_none(const char* reason) noexcept;

 private:
  static void fill(void* queue, std::uint8_t* stream, int length) noexcept;
  bool fail(const char* reason);

  const sdl_audio* sdl_ = nullptr;
  std::uint32_t device_ = 0;
  int buffer_frames_ = 0;
};

}  // namespace host
