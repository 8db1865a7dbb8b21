// The layouts of the bytes on the ports of ports.h, as named fields: the
// speaker units build their bytes from them, and the emulated PC and the
// tests' fake decode with them, so each bit's meaning is written down once.
#pragma once

#include <cstdint>

namespace pc {

// `width` bits of a port's byte, from bit `low` up.
template <unsigned low, unsigned width>
struct bit_field {
  static_assert(width > 0 && low + width <= 8, "a field lies within its byte");

  static constexpr std::uint8_t mask = static_cast<std::uint8_t>(((1u << width) - 1u) << low);

  static constexpr std::uint8_t get(std::uint8_t byte) {
    return static_cast<std::uint8_t>((byte & mask) >> low);
  }
  // `byte` with this field replaced by the low bits of `field`.
  static constexpr std::uint8_t set(std::uint8_t byte, std::uint8_t field) {
    return static_cast<std::uint8_t>((byte & ~mask) | ((field << low) & mask));
  }
};

// A byte of the speaker control port 0x61. The speaker follows bit 1 ANDed
// with timer channel 2's output, and bit 0 is that channel's gate: with the
// gate low, a channel in mode 3 holds its output high, so bit 1 alone moves
// the speaker. Only bits 0 to 3 are latched from a write; bits 4 to 7 read
// back status inputs of the board.
struct speaker_control_byte {
  static constexpr bit_field<0, 1> timer_2_gate{};
  static constexpr bit_field<1, 1> speaker_data{};
  static constexpr bit_field<0, 4> writable{};
  static constexpr bit_field<4, 4> status{};

  std::uint8_t value = 0;

  constexpr bool drives_speaker() const { return speaker_data.get(value) != 0; }
  // What the port holds after this byte is written.
  constexpr std::uint8_t written_bits() const { return writable.mask & value; }
};

// What a channel's data port reads or writes: the counter latch command, or
// which bytes of the 16-bit count.
enum class timer_access : std::uint8_t { latch = 0, low = 1, high = 2, low_then_high = 3 };

// A byte written to the 8253's command port 0x43: bits 7-6 the channel, bits
// 5-4 the access, bits 3-1 the counting mode, bit 0 BCD counting. An access of
// 0 makes it the counter latch command, for which the 8253 ignores bits 3-0.
struct timer_command_byte {
  static constexpr bit_field<6, 2> channel_bits{};
  static constexpr bit_field<4, 2> access_bits{};
  static constexpr bit_field<1, 3> mode_bits{};
  static constexpr bit_field<0, 1> bcd_bit{};

  std::uint8_t value = 0;

  constexpr unsigned channel() const { return channel_bits.get(value); }
  constexpr timer_access access() const {
    return static_cast<timer_access>(access_bits.get(value));
  }
  constexpr bool is_latch() const { return access() == timer_access::latch; }
  // The 8253 ignores bit 3 for modes 2 and 3, so codes 6 and 7 are those two.
  constexpr unsigned mode() const {
    const unsigned code = mode_bits.get(value);
    return code >= 6 ? code - 4 : code;
  }

  static constexpr timer_command_byte latch(unsigned selected_channel) {
    return {channel_bits.set(0, static_cast<std::uint8_t>(selected_channel))};
  }
  // Binary counting: the count is a plain 16-bit number.
  static constexpr timer_command_byte program(unsigned selected_channel, timer_access how,
                                              unsigned selected_mode) {
    std::uint8_t byte = channel_bits.set(0, static_cast<std::uint8_t>(selected_channel));
    byte = access_bits.set(byte, static_cast<std::uint8_t>(how));
    return {mode_bits.set(byte, static_cast<std::uint8_t>(selected_mode))};
  }
};

}  // namespace pc
