#include "speaker/pc_clock.h"

#include <cstdint>

#include "speaker/port_bits.h"
#include "speaker/ports.h"

namespace PC_CLOCK {
namespace {

// In mode 2 the count falls by one per input cycle, the unit PC_SOUND's
// deadlines are counted in; mode 3, as the BIOS leaves it, falls by two.
constexpr std::uint8_t CHANNEL_0_MODE_2 =
    pc::timer_command_byte::program(0, pc::timer_access::low_then_high, 2).value;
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
