// Channel 0 of the 8253 programmable interval timer, as pure logic over
// emulated time, counted in cycles of its 1,193,180 Hz input.
#pragma once

#include <cstdint>

#include "speaker/port_bits.h"

namespace pc {

inline constexpr std::uint32_t timer_hz = 1'193'180;

class timer_channel {
 public:
  // A command byte for this channel: the counter latch, or a new access and
  // counting mode.
  void command(timer_command_byte value, std::uint64_t now);
  // A count byte written to the channel's data port.
  void write(std::uint8_t value, std::uint64_t now);
  // A byte read from the data port: of the latched count while one is held.
  std::uint8_t read(std::uint64_t now);

  // The count as the counter holds it at `now`; 0 stands for 65536.
  std::uint16_t count_at(std::uint64_t now) const;
  // A latched count is waiting to be read.
  bool holds_latch() const { return latched_; }
  // A latch followed by two reads gives the latched count, low byte then
  // high, and leaves the channel as it was.
  bool reads_latches_whole() const {
    return access_ == timer_access::low_then_high && !latched_ && !high_byte_next_;
  }

  // How much the count falls each cycle when it falls steadily through the
  // wrap from 0 to 65535 (the full count of 65536, as the BIOS leaves it):
  // 2 in mode 3, 1 in the others; 0 for a shorter count, which reloads.
  unsigned steady_fall() const { return reload_ != 65536 ? 0 : square_wave() ? 2 : 1; }

  // For the tests' scripted counts: as if the counter had held `count` (0 for
  // 65536, at most the reload value) at `now` and counted on from it in its
  // mode; a latch taken at `now` holds it too. In mode 3, where the count
  // falls by two, an odd distance from the reload value rounds to the count
  // one above.
  void set_count_at(std::uint16_t count, std::uint64_t now);

 private:
  bool square_wave() const { return mode_ == 3; }
  // The cycles from one reload to the next.
  std::uint32_t period() const;

  // As the BIOS leaves channel 0: mode 3 (square wave) with the full count,
  // one revolution per BIOS tick from cycle 0 on.
  unsigned mode_ = 3;
  timer_access access_ = timer_access::low_then_high;
  std::uint32_t reload_ = 65536;
  std::uint64_t loaded_at_ = 0;
  std::uint32_t phase_ = 0;  // cycles of the period already past at loaded_at_

  bool low_written_ = false;
  std::uint8_t low_byte_ = 0;

  bool latched_ = false;
  std::uint16_t latched_count_ = 0;
  std::uint64_t latched_at_ = 0;
  bool high_byte_next_ = false;
};

// The accesses of every pass, inline.
inline void timer_channel::command(timer_command_byte value, std::uint64_t now) {
  if (value.is_latch()) {
    // The count stays frozen until it has been read; a second latch before
    // that is ignored, as the 8253 ignores it.
    if (!latched_) {
      latched_ = true;
      latched_count_ = count_at(now);
      latched_at_ = now;
    }
    return;
  }
  access_ = value.access();
  mode_ = value.mode();
  low_written_ = false;
  high_byte_next_ = false;
  latched_ = false;
}

inline std::uint8_t timer_channel::read(std::uint64_t now) {
  const std::uint16_t count = latched_ ? latched_count_ : count_at(now);
  bool high = access_ == timer_access::high;
  bool last = true;
  if (access_ == timer_access::low_then_high) {
    high = high_byte_next_;
    last = high_byte_next_;
    high_byte_next_ = !high_byte_next_;
  }
  if (last) latched_ = false;
  return static_cast<std::uint8_t>(high ? count >> 8 : count & 0xFF);
}

inline std::uint32_t timer_channel::period() const {
  if (!square_wave()) return reload_;
  return reload_ > 1 ? reload_ / 2 : 1;
}

inline std::uint16_t timer_channel::count_at(std::uint64_t now) const {
  const std::uint32_t cycle = period();
  const std::uint64_t since = now - loaded_at_ + phase_;
  // The full count, as the clock's start-up sets it, is a power of two.
  const std::uint64_t elapsed = (cycle & (cycle - 1)) == 0 ? since & (cycle - 1) : since % cycle;
  if (square_wave()) {
    // Square wave: the count falls by two per cycle, twice per revolution.
    return static_cast<std::uint16_t>(reload_ - 2 * elapsed);
  }
  // Mode 2, the rate generator: reload, reload - 1, ..., 1, then reload
  // again. The other modes are not used here and count the same way.
  return static_cast<std::uint16_t>(reload_ - elapsed);
}

}  // namespace pc
