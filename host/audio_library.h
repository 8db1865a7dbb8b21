// SDL's audio functions, loaded when the first sound needs them. Debian's SDL
// pulls in about fifty libraries; linked at start, they cost every run about
// 9 ms and 5 MB, also the runs that never sound.
#pragma once

#include <SDL2/SDL.h>

namespace host {

// Why there is no sound, for the one note that says so, held without
// allocating: the opening fails like this also when memory is short. A null
// text (SDL_GetError and dlerror may give one) says that no reason was given;
// a text past the buffer is cut.
class reason_text {
 public:
  void set(const char* text, const char* more = "") noexcept;
  const char* get() const noexcept { return text_; }

 private:
  char text_[256] = "no reason given";
};

struct sdl_audio {
  decltype(&SDL_InitSubSystem) init_subsystem = nullptr;
  decltype(&SDL_QuitSubSystem) quit_subsystem = nullptr;
  decltype(&SDL_OpenAudioDevice) open_audio_device = nullptr;
  decltype(&SDL_CloseAudioDevice) close_audio_device = nullptr;
  decltype(&SDL_PauseAudioDevice) pause_audio_device = nullptr;
  decltype(&SDL_GetAudioDeviceStatus) get_audio_device_status = nullptr;
  decltype(&SDL_LockAudioDevice) lock_audio_device = nullptr;
  decltype(&SDL_UnlockAudioDevice) unlock_audio_device = nullptr;
  decltype(&SDL_GetCurrentAudioDriver) get_current_audio_driver = nullptr;
  decltype(&SDL_GetError) get_error = nullptr;
  decltype(&SDL_TLSCleanup) tls_cleanup = nullptr;
  decltype(&SDL_SetHint) set_hint = nullptr;
  decltype(&SDL_LogSetOutputFunction) log_set_output_function = nullptr;
};

// SDL with its own messages and libasound's silenced, or null with `reason`
// set: SDL cannot be loaded, or this host has no sound card and no sound
// server that SDL could play on (SDL_AUDIODRIVER still lets SDL decide).
const sdl_audio* load_sdl_audio(reason_text& reason);

}  // namespace host
