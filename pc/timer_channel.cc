#include "pc/timer_channel.h"

namespace pc {

void timer_channel::command(timer_command_byte value, std::uint64_t now) {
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

void timer_channel::write(std::uint8_t value, std::uint64_t now) {
  std::uint32_t count = 0;
  switch (access_) {
    case timer_access::low: count = value; break;
    case timer_access::high: count = static_cast<std::uint32_t>(value) << 8; break;
    case timer_access::low_then_high:
      if (!low_written_) {
        low_written_ = true;
        low_byte_ = value;
        return;
      }
      low_written_ = false;
      count = low_byte_ | (static_cast<std::uint32_t>(value) << 8);
      break;
    case timer_access::latch: return;
  }
  // A count of 0 is the largest, 65536. Counting starts with the new count at
  // once; the chip's wait for the next input edge is below one cycle.
  reload_ = count == 0 ? 65536 : count;
  loaded_at_ = now;
  phase_ = 0;
}

std::uint8_t timer_channel::read(std::uint64_t now) {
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

std::uint32_t timer_channel::period() const {
  if (!square_wave()) return reload_;
  return reload_ > 1 ? reload_ / 2 : 1;
}

std::uint16_t timer_channel::count_at(std::uint64_t now) const {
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

void timer_channel::set_count_at(std::uint16_t count, std::uint64_t now) {
  const std::uint32_t held = count == 0 ? 65536 : count;
  const std::uint32_t fallen = held < reload_ ? reload_ - held : 0;
  loaded_at_ = now;
  phase_ = (square_wave() ? fallen / 2 : fallen) % period();
  if (latched_ && latched_at_ == now) latched_count_ = count_at(now);
}

}  // namespace pc
