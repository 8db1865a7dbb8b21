// Channel 0 of the 8253 programmable interval timer, as pure logic over
// emulated time, counted in cycles of its 1,193,180 Hz input.
#pragma once

#include <cstdint>

namespace pc {

inline constexpr std::uint32_t timer_hz = 1'193'180;

class timer_channel {
 public:
  // A command byte for this channel (its bits 7 and 6 are 0): the counter
  // latch when bits 5 and 4 are 0, otherwise a new access and counting mode.
  void command(std::uint8_t value, std::uint64_t now);
  // A count byte written to the channel's data port.
  void write(std::uint8_t value, std::uint64_t now);
  // A byte read from the data port: of the latched count while one is held.
  std::uint8_t read(std::uint64_t now);

  // The count as the counter holds it at `now`; 0 stands for 65536.
  std::uint16_t count_at(std::uint64_t now) const;

 private:
  enum class access : std::uint8_t { latch = 0, low = 1, high = 2, low_then_high = 3 };

  // As the BIOS leaves channel 0: mode 3 (square wave) with the full count,
  // one revolution per BIOS tick from cycle 0 on.
  std::uint8_t mode_ = 3;
  access access_ = access::low_then_high;
  std::uint32_t reload_ = 65536;
  std::uint64_t loaded_at_ = 0;

  bool low_written_ = false;
  std::uint8_t low_byte_ = 0;

  bool latched_ = false;
  std::uint16_t latched_count_ = 0;
  bool high_byte_next_ = false;
};

}  // namespace pc
