// A stand-in for PC_SOUND's operations that records what it is handed,
// for tests of the units that play through it. A test program links
// pc_sound_recorder.cc in place of the speaker unit.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace testing_support {

struct pc_sound_call {
  enum class operation : std::uint8_t { start_up, set_rate, play_nibbles };
  operation what = operation::set_rate;
  std::uint16_t rate = 0;              // set_rate
  std::vector<std::uint8_t> bytes;     // play_nibbles: the COUNT bytes at DATA
  const std::uint8_t* data = nullptr;  // play_nibbles
};

// Every call since the last reset, in order.
std::vector<pc_sound_call>& pc_sound_calls();

// Runs, when set, inside the next START_UP: a start-up that fails.
std::function<void()>& on_next_start_up();

}  // namespace testing_support
