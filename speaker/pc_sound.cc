#include "speaker/pc_sound.h"

#include <array>
#include <cstddef>

#include "speaker/port_bits.h"
#include "speaker/ports.h"

namespace PC_SOUND {
namespace {

// One mask per level code; its 1 bits are the pattern bytes that drive the
// speaker, so the level of a code is the number of its 1 bits.
constexpr std::array<std::uint16_t, 16> LEVEL_MASKS{
    0x00FF, 0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF,
    0x00FE, 0x007E, 0x003E, 0x001E, 0x000E, 0x0006, 0x0002, 0x0000,
};

constexpr std::uint8_t SPEAKER_DATA = pc::speaker_control_byte::speaker_data.mask;
constexpr std::uint8_t LATCH_CHANNEL_0 = pc::timer_command_byte::latch(0).value;
constexpr std::size_t ROW = 16;

std::uint16_t PERIOD = 149;
std::uint8_t SAVED_PORT = 0;
// Row of code c from c * 16 on; 256 bytes in all.
std::array<std::uint8_t, 16 * ROW> PATTERNS{};

std::uint16_t counter_bytes(std::uint8_t low, std::uint8_t high) {
  return static_cast<std::uint16_t>(low | (high << 8));
}

std::uint16_t READ_COUNTER(pc::ports& ports) {
  const bool were_enabled = ports.mask_interrupts();
  ports.out(pc::timer_command, LATCH_CHANNEL_0);
  ports.recovery_pause();
  const std::uint8_t low = ports.in(pc::timer_channel_0);
  ports.recovery_pause();
  const std::uint8_t high = ports.in(pc::timer_channel_0);
  ports.restore_interrupts(were_enabled);
  return counter_bytes(low, high);
}

void HOLD_LEVEL(pc::ports& ports, std::uint8_t code, std::uint16_t deadline) {
  // Bytes 0 to 14 of the row, one write after the other; the last byte goes
  // out between the latch and the reads, so the count read belongs to the
  // end of the pass. Pass after pass until that count is past the deadline.
  ports.passes_until(&PATTERNS[code * ROW], ROW, deadline);
}

}  // namespace

void START_UP() {
  PERIOD = 149;
  SAVED_PORT = pc::provider().in(pc::speaker_control);
  for (std::size_t code = 0; code < 16; ++code) {
    for (std::size_t j = 0; j < ROW; ++j) {
      const bool drive = (LEVEL_MASKS[code] >> ((j + 1) % ROW)) & 1;
      PATTERNS[code * ROW + j] =
          static_cast<std::uint8_t>((SAVED_PORT & ~SPEAKER_DATA) | (drive ? SPEAKER_DATA : 0));
    }
  }
}

void SET_RATE(std::uint16_t RATE) {
  PERIOD = static_cast<std::uint16_t>(1193180 / RATE);
}

void PLAY_NIBBLES(const std::uint8_t* DATA, std::uint16_t COUNT) {
  if (COUNT == 0) return;
  pc::ports& ports = pc::provider();
  // Absolute deadlines: a late pass shortens the next level instead of
  // delaying the rest of the buffer.
  std::uint16_t deadline = READ_COUNTER(ports);
  for (std::uint16_t i = 0; i < COUNT; ++i) {
    const std::uint8_t b = DATA[i];
    deadline = static_cast<std::uint16_t>(deadline - PERIOD);
    HOLD_LEVEL(ports, static_cast<std::uint8_t>(b >> 4), deadline);
    deadline = static_cast<std::uint16_t>(deadline - PERIOD);
    HOLD_LEVEL(ports, static_cast<std::uint8_t>(b & 0x0F), deadline);
  }
  ports.out(pc::speaker_control, SAVED_PORT);
}

}  // namespace PC_SOUND
