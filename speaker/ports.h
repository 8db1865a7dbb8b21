// The PC hardware accesses the speaker unit needs, as an interface: the I/O
// ports (timer at 0x40 and 0x43, speaker control at 0x61), the processor's
// interrupt flag, the I/O recovery pause and the BIOS tick counter. The host
// provides an emulated PC; the tests a fake that records every access.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

inline constexpr std::uint16_t timer_channel_0 = 0x40;
inline constexpr std::uint16_t timer_command = 0x43;
inline constexpr std::uint16_t speaker_control = 0x61;

class ports {
 public:
  virtual ~ports() = default;

  virtual std::uint8_t in(std::uint16_t port) = 0;
  virtual void out(std::uint16_t port, std::uint8_t value) = 0;
  // `count` bytes written to `port` one after the other, with nothing in
  // between, as a string output does: the same as that many calls of out().
  virtual void out_bytes(std::uint16_t port, const std::uint8_t* values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out(port, values[i]);
  }
  // A timed pass of `count` (at least 1) speaker bytes: all but the last with
  // out_bytes(); then, with interrupts masked, channel 0's count latched, the
  // last byte written and the latched count read, low byte then high, a
  // recovery pause before each access after the latch. Returns that count.
  // The same as those calls one after the other.
  virtual std::uint16_t pass_and_count(const std::uint8_t* values, std::size_t count);
  // The same pass again and again until the count read is past `deadline`
  // (count_past below); returns that count. The same as pass_and_count()
  // called until then, and a provider that does not batch it makes exactly
  // those calls.
  virtual std::uint16_t passes_until(const std::uint8_t* values, std::size_t count,
                                     std::uint16_t deadline);
  // Masks interrupts and tells whether they were enabled before.
  virtual bool mask_interrupts() = 0;
  virtual void restore_interrupts(bool were_enabled) = 0;
  // The short pause between successive accesses to the timer.
  virtual void recovery_pause() = 0;
  // The BIOS tick counter at 0040:006C.
  virtual std::uint32_t bios_ticks() = 0;
};

// A count read from channel 0 is past `deadline`: the count falls and wraps
// from 0 to 65535, and the signed difference stays right across the wrap as
// long as the two are less than 32768 apart.
constexpr bool count_past(std::uint16_t count, std::uint16_t deadline) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(count - deadline)) < 0;
}

// The installed provider; the caller keeps it alive while it is installed.
ports& provider();
void install(ports& replacement);

}  // namespace pc
