#include "host/audio_library.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace host {
namespace {

bool exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

bool has_playback_card() {
  DIR* directory = ::opendir("/dev/snd");
  if (directory == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(directory)) {
    const std::size_t length = std::strlen(entry->d_name);
    if (std::strncmp(entry->d_name, "pcmC", 4) == 0 && entry->d_name[length - 1] == 'p')
      found = true;
  }
  ::closedir(directory);
  return found;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

// Whether any of SDL's drivers has a place to play: a card, the socket of a
// sound server, or settings that point somewhere. Without one SDL would only
// fail after loading, and fill memory doing so.
bool somewhere_to_play() {
  for (const char* setting :
       {"SDL_AUDIODRIVER", "PULSE_SERVER", "PIPEWIRE_REMOTE", "AUDIODEVICE", "ALSA_CONFIG_PATH"}) {
    if (!environment(setting).empty()) return true;
  }
  std::string runtime = environment("XDG_RUNTIME_DIR");
  if (runtime.empty()) runtime = "/run/user/" + std::to_string(::getuid());
  const std::string home = environment("HOME");
  for (const std::string& path :
       {runtime + "/pulse/native", runtime + "/pipewire-0", std::string("/var/run/pulse/native"),
        std::string("/tmp/sndio"), std::string("/etc/asound.conf"), home + "/.asoundrc",
        std::string("/dev/dsp")}) {
    if (exists(path)) return true;
  }
  return has_playback_card();
}

void ignore_sdl_message(void*, int, SDL_LogPriority, const char*) {}

// libasound's error handler has this shape; ours prints nothing.
void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}

// libasound prints its errors on standard error ("ALSA lib ... cannot find
// card") unless its handler is replaced. Our handle keeps the library, and
// so the replaced handler, in place while SDL loads and unloads it.
void quiet_alsa() {
  void* alsa = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
  if (alsa == nullptr) return;
  using handler = void (*)(const char*, int, const char*, int, const char*, ...);
  using set_handler = int (*)(handler);
  auto* set = reinterpret_cast<set_handler>(::dlsym(alsa, "snd_lib_error_set_handler"));
  if (set != nullptr) set(ignore_alsa_error);
}

template <typename Function>
bool find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

bool load(sdl_audio& sdl, reason_text& reason) {
  void* library = ::dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    reason.set("SDL2 cannot be loaded: ", ::dlerror());
    return false;
  }
  if (!find(library, "SDL_InitSubSystem", sdl.init_subsystem) ||
      !find(library, "SDL_QuitSubSystem", sdl.quit_subsystem) ||
      !find(library, "SDL_OpenAudioDevice", sdl.open_audio_device) ||
      !find(library, "SDL_CloseAudioDevice", sdl.close_audio_device) ||
      !find(library, "SDL_PauseAudioDevice", sdl.pause_audio_device) ||
      !find(library, "SDL_GetAudioDeviceStatus", sdl.get_audio_device_status) ||
      !find(library, "SDL_LockAudioDevice", sdl.lock_audio_device) ||
      !find(library, "SDL_UnlockAudioDevice", sdl.unlock_audio_device) ||
      !find(library, "SDL_GetCurrentAudioDriver", sdl.get_current_audio_driver) ||
      !find(library, "SDL_GetError", sdl.get_error) ||
      !find(library, "SDL_TLSCleanup", sdl.tls_cleanup) ||
      !find(library, "SDL_SetHint", sdl.set_hint) ||
      !find(library, "SDL_LogSetOutputFunction", sdl.log_set_output_function)) {
    reason.set("SDL2 lacks ", ::dlerror());
    return false;
  }
  // SDL's own log (the disk driver announces itself there) goes nowhere.
  sdl.log_set_output_function(ignore_sdl_message, nullptr);
  // The program handles its signals itself.
  sdl.set_hint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  sdl.set_hint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "sonolist");
  return true;
}

}  // namespace

void reason_text::set(const char* text, const char* more) noexcept {
  if (text == nullptr) text = "no reason given";
  if (more == nullptr) more = "no reason given";
  const std::size_t first = std::min(std::strlen(text), sizeof text_ - 1);
  std::memcpy(text_, text, first);
  const std::size_t second = std::min(std::strlen(more), sizeof text_ - 1 - first);
  std::memcpy(text_ + first, more, second);
  text_[first + second] = '\0';
}

const sdl_audio* load_sdl_audio(reason_text& reason) {
  if (!somewhere_to_play()) {
    reason.set("no sound card or sound server found");
    return nullptr;
  }
  quiet_alsa();
  static sdl_audio sdl;
  static reason_text failure;
  static const bool loaded = load(sdl, failure);
  reason = failure;
  return loaded ? &sdl : nullptr;
}

}  // namespace host
