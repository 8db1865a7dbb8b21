/*
 * Each call is appended as one record to a shared list in call order, and a one-shot event can run
 * inside START_UP before its record is made.
 */
#include "tests/support/pc_sound_recorder.h"

#include <utility>

#include "speaker/pc_sound.h"

namespace testing_support {

std::vector<pc_sound_call>& pc_sound_calls() {
  static std::vector<pc_sound_call> calls;
  return calls;
}

std::function<void()>& on_next_start_up() {
  static std::function<void()> event;
  return event;
}

}  // namespace testing_support

namespace PC_SOUND {

using testing_support::pc_sound_call;

void START_UP() {
  // The exchange empties the slot before the event runs, so it runs once even if it throws; a
  // throw also leaves this start-up unrecorded.
  if (auto event = std::exchange(testing_support::on_next_start_up(), nullptr)) event();
  testing_support::pc_sound_calls().push_back(
      {.what = pc_sound_call::operation::start_up, .rate = 0, .bytes = {}, .data = nullptr});
}

void SET_RATE(std::uint16_t RATE) {
  testing_support::pc_sound_calls().push_back(
      {.what = pc_sound_call::operation::set_rate, .rate = RATE, .bytes = {}, .data = nullptr});
}

// The bytes are copied at the call, so later changes to the buffer don't alter the record. A COUNT
// of 0 records an empty list.
void PLAY_NIBBLES(const std::uint8_t* DATA, std::uint16_t COUNT) {
  testing_support::pc_sound_calls().push_back({.what = pc_sound_call::operation::play_nibbles,
                                               .rate = 0,
                                               .bytes = {DATA, DATA + COUNT},
                                               .data = DATA});
}

}  // namespace PC_SOUND
