// The setting under which a run finds no audio device: SDL asked for a driver
// that does not exist, so the player goes on without sound on the host's
// clock.
#pragma once

namespace testing_support {

inline constexpr const char* audio_driver_variable = "SDL_AUDIODRIVER";
inline constexpr const char* no_audio_driver = "sonolist-none";

}  // namespace testing_support
