#include "tests/support/pc_sound_recorder.h"

#include "speaker/pc_sound.h"

namespace testing_support {

std::vector<pc_sound_call>& pc_sound_calls() {
  static std::vector<pc_sound_call> calls;
  return calls;
}

}  // namespace testing_support

namespace PC_SOUND {

using testing_support::pc_sound_call;

void START_UP() {
  testing_support::pc_sound_calls().push_back(
      {.what = pc_sound_call::operation::start_up, .rate = 0, .bytes = {}, .data = nullptr});
}

void SET_RATE(std::uint16_t RATE) {
  testing_support::pc_sound_calls().push_back(
      {.what = pc_sound_call::operation::set_rate, .rate = RATE, .bytes = {}, .data = nullptr});
}

void PLAY_NIBBLES(const std::uint8_t* DATA, std::uint16_t COUNT) {
  testing_support::pc_sound_calls().push_back({.what = pc_sound_call::operation::play_nibbles,
                                               .rate = 0,
                                               .bytes = {DATA, DATA + COUNT},
                                               .data = DATA});
}

}  // namespace PC_SOUND
