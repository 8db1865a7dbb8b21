#include "pc/timer_channel.h"

namespace pc {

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

void timer_channel::set_count_at(std::uint16_t count, std::uint64_t now) {
  const std::uint32_t held = count == 0 ? 65536 : count;
  const std::uint32_t fallen = held < reload_ ? reload_ - held : 0;
  loaded_at_ = now;
  phase_ = (square_wave() ? fallen / 2 : fallen) % period();
  if (latched_ && latched_at_ == now) latched_count_ = count_at(now);
}

}  // namespace pc
