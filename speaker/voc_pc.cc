#include "speaker/voc_pc.h"

#include <cstdint>

#include "console/rtext_io.h"
#include "speaker/clock.h"
#include "speaker/level_coder.h"
#include "speaker/pc_sound.h"

namespace VOC_PC {
namespace {

using VOC_DATA::BLOCK_TYPE;
using VOC_DATA::PACKING;
using VOC_DATA::VOC_BLOCK;

// Between two looks at the keyboard the loop gives the processor away for a
// millisecond: a silence then costs next to no processor time, and still ends
// within about a millisecond of its due time or of the key press.
constexpr std::int64_t poll_spacing_ns = 1'000'000;

// The speaker is left alone: it rests as the last sound block left it. The
// key that ends the wait stays unread, so every later silence ends at its
// first check as well.
void wait_out_silence(std::int32_t DURATION) {
  const pc::clock_time end = pc::later(pc::now(), DURATION);
  for (pc::clock_time at = pc::now(); pc::earlier(at, end); at = pc::now()) {
    if (RTEXT_IO::KEYPRESS()) return;
    const pc::clock_time next_look{at.nanoseconds + poll_spacing_ns};
    pc::sleep_until(pc::earlier(next_look, end) ? next_look : end);
  }
}

// No step here looks at the keyboard: a sound block always plays to its end.
// The conversion runs before PLAY_NIBBLES reads the timer, so it takes no
// time from the sound.
void play_sound(VOC_BLOCK& BLOCK) {
  PC_SOUND::SET_RATE(static_cast<std::uint16_t>(BLOCK.RATE));
  if (BLOCK.PACK == PACKING::UNPACKED) HALVE(BLOCK, true);
  PC_SOUND::PLAY_NIBBLES(BLOCK.SAMPLES.data(), BLOCK.SIZE);
}

}  // namespace

void PLAY(VOC_BLOCK& BLOCK) {
  switch (BLOCK.KIND) {
    case BLOCK_TYPE::SILENCE: wait_out_silence(BLOCK.DURATION); return;
    case BLOCK_TYPE::VOICE_DATA: play_sound(BLOCK); return;
    default: return;
  }
}

void HALVE(VOC_BLOCK& BLOCK, bool AUTO_GAIN) {
  level_coder coder{.threshold = clip_threshold(BLOCK.RATE), .auto_gain = AUTO_GAIN};
  if (BLOCK.PACK != PACKING::UNPACKED) return;
  BLOCK.PACK = PACKING::HALVED;
  // Whole pairs of differences between neighbouring samples; for an even
  // SIZE the last sample is not used.
  BLOCK.SIZE = static_cast<std::uint16_t>((BLOCK.SIZE - 1) / 2);
  // Output byte I (from 0) needs samples 2I to 2I + 2 (from 0) and is written
  // at I, below every sample still to be read, so the block converts in place.
  auto& S = BLOCK.SAMPLES;
  for (std::size_t I = 0; I < BLOCK.SIZE; ++I) {
    S[I] = coder.code_byte(S[2 * I], S[2 * I + 1], S[2 * I + 2]);
  }
}

}  // namespace VOC_PC
