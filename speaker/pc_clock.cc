#include "speaker/pc_clock.h"

#include <cstdint>

#include "speaker/ports.h"

namespace PC_CLOCK {
namespace {

// Channel 0, low byte then high byte, mode 2, binary count.
constexpr std::uint8_t CHANNEL_0_MODE_2 = 0x34;
// A count of 0 is the full count 65536.
constexpr std::uint8_t FULL_COUNT_BYTE = 0x00;

}  // namespace

void START_UP() {
  pc::ports& ports = pc::provider();
  const std::uint32_t ticks = ports.bios_ticks();
  while (ports.bios_ticks() == ticks) {
  }
  // Right after the tick edge, so the new count starts in step with the tick.
  ports.out(pc::timer_command, CHANNEL_0_MODE_2);
  ports.recovery_pause();
  ports.out(pc::timer_channel_0, FULL_COUNT_BYTE);
  ports.recovery_pause();
  ports.out(pc::timer_channel_0, FULL_COUNT_BYTE);
}

}  // namespace PC_CLOCK
