/*
 * Keeps the installed port provider and builds the timed speaker passes from its single port
 * accesses, unless the provider overrides them.
 */
#include "speaker/ports.h"

#include "runtime/installed_provider.h"
#include "speaker/port_bits.h"

namespace pc {
namespace {
constinit runtime::installed_provider<ports> installed;
}  // namespace

ports& provider() {
  return installed.get();
}

std::uint16_t ports::pass_and_count(const std::uint8_t* values, std::size_t count) {
  out_bytes(speaker_control, values, count - 1);
  // An interrupt handler using the timer between the latch and the second read could mix up the
  // two count bytes.
  const bool were_enabled = mask_interrupts();
  out(timer_command, timer_command_byte::latch(0).value);
  recovery_pause();
  out(speaker_control, values[count - 1]);
  recovery_pause();
  const std::uint8_t low = in(timer_channel_0);
  recovery_pause();
  const std::uint8_t high = in(timer_channel_0);
  restore_interrupts(were_enabled);
  return static_cast<std::uint16_t>(low | (high << 8));
}

std::uint16_t ports::passes_until(const std::uint8_t* values, std::size_t count,
                                  std::uint16_t deadline) {
  for (;;) {
    const std::uint16_t read = pass_and_count(values, count);
    // With deadline 10, a read of 10 goes round again; 65530, after the wrap, differs by -16 and
    // ends it.
    if (count_past(read, deadline)) return read;
  }
}

void install(ports& replacement) {
  installed.install(replacement);
}

}  // namespace pc
