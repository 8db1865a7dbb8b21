#include "pc/timer_channel.h"

namespace pc {

void timer_channel::command(std::uint8_t value, std::uint64_t now) {
  const auto requested = static_cast<access>((value >> 4) & 0x03);
  if (requested == access::latch) {
    // The count stays frozen until it has been read; a second latch before
    // that is ignored, as the 8253 ignores it.
    if (!latched_) {
      latched_ = true;
      latched_count_ = count_at(now);
    }
    return;
  }
  access_ = requested;
  mode_ = static_cast<std::uint8_t>((value >> 1) & 0x07);
  low_written_ = false;
  high_byte_next_ = false;
  latched_ = false;
}

void timer_channel::write(std::uint8_t value, std::uint64_t now) {
  std::uint32_t count = 0;
  switch (access_) {
    case access::low: count = value; break;
    case access::high: count = static_cast<std::uint32_t>(value) << 8; break;
    case access::low_then_high:
      if (!low_written_) {
        low_written_ = true;
        low_byte_ = value;
        return;
      }
      low_written_ = false;
      count = low_byte_ | (static_cast<std::uint32_t>(value) << 8);
      break;
    case access::latch: return;
  }
  // A count of 0 is the largest, 65536. Counting starts with the new count at
  // once; the chip's wait for the next input edge is below one cycle.
  reload_ = count == 0 ? 65536 : count;
  loaded_at_ = now;
}

std::uint8_t timer_channel::read(std::uint64_t now) {
  const std::uint16_t count = latched_ ? latched_count_ : count_at(now);
  bool high = access_ == access::high;
  bool last = true;
  if (access_ == access::low_then_high) {
    high = high_byte_next_;
    last = high_byte_next_;
    high_byte_next_ = !high_byte_next_;
  }
  if (last) latched_ = false;
  return static_cast<std::uint8_t>(high ? count >> 8 : count & 0xFF);
}

std::uint16_t timer_channel::count_at(std::uint64_t now) const {
  const std::uint64_t elapsed = now - loaded_at_;
  if (mode_ == 3 || mode_ == 7) {
    // Square wave: the count falls by two per cycle, twice per revolution.
    const std::uint32_t half = reload_ > 1 ? reload_ / 2 : 1;
    return static_cast<std::uint16_t>(reload_ - 2 * (elapsed % half));
  }
  // Mode 2, the rate generator: reload, reload - 1, ..., 1, then reload
  // again. The other modes are not used here and count the same way.
  return static_cast<std::uint16_t>(reload_ - elapsed % reload_);
}

}  // namespace pc
