#include "tests/support/fake_ports.h"

#include <ostream>
#include <utility>

namespace fake {

std::ostream& operator<<(std::ostream& out, const port_access& access) {
  const char* names[] = {"in", "out", "mask", "restore", "pause", "ticks"};
  out << names[static_cast<int>(access.operation)];
  if (access.operation == port_operation::in || access.operation == port_operation::out) {
    out << " 0x" << std::hex << access.port << std::dec;
  }
  return out << " value " << access.value << (access.interrupts_enabled ? "" : " (masked)");
}

void pc_ports::set_count(std::uint16_t count) {
  count_at_zero_ = static_cast<std::uint16_t>(count + cycles_);
}

void pc_ports::script_counts(std::vector<std::uint16_t> counts) {
  counts_ = std::move(counts);
  next_count_ = 0;
  scripted_counts_ = true;
}

void pc_ports::script_ticks(std::vector<std::uint32_t> ticks) {
  ticks_ = std::move(ticks);
  next_tick_ = 0;
  scripted_ticks_ = true;
}

std::vector<std::uint8_t> pc_ports::speaker_writes() const {
  std::vector<std::uint8_t> writes;
  for (const port_access& access : accesses_) {
    if (access.operation == port_operation::out && access.port == pc::speaker_control) {
      writes.push_back(static_cast<std::uint8_t>(access.value));
    }
  }
  return writes;
}

void pc_ports::record(port_operation operation, std::uint16_t port, std::uint32_t value) {
  accesses_.push_back({operation, port, value, interrupts_enabled_});
}

std::uint16_t pc_ports::live_count() const {
  return static_cast<std::uint16_t>(count_at_zero_ - cycles_);
}

void pc_ports::latch() {
  // As on the 8253, a second latch before both bytes are read is ignored.
  if (is_latched_) return;
  is_latched_ = true;
  high_byte_next_ = false;
  if (!scripted_counts_) {
    latched_ = live_count();
  } else if (next_count_ < counts_.size()) {
    latched_ = counts_[next_count_++];
  } else {
    ++overruns_;
    latched_ = static_cast<std::uint16_t>(latched_ - 0x8000);
  }
}

std::uint8_t pc_ports::in(std::uint16_t port) {
  std::uint8_t value = 0xFF;
  if (port == pc::speaker_control) {
    value = speaker_port_;
  } else if (port == pc::timer_channel_0) {
    const std::uint16_t count = is_latched_ ? latched_ : live_count();
    value = static_cast<std::uint8_t>(high_byte_next_ ? count >> 8 : count & 0xFF);
    if (high_byte_next_) is_latched_ = false;
    high_byte_next_ = !high_byte_next_;
  }
  record(port_operation::in, port, value);
  return value;
}

void pc_ports::out(std::uint16_t port, std::uint8_t value) {
  record(port_operation::out, port, value);
  if (port == pc::speaker_control) {
    speaker_port_ = value;
    ++cycles_;
  } else if (port == pc::timer_command) {
    if (value == 0x00) {
      latch();
    } else {
      high_byte_next_ = false;
    }
  }
}

bool pc_ports::mask_interrupts() {
  const bool were_enabled = interrupts_enabled_;
  record(port_operation::mask_interrupts, 0, were_enabled);
  interrupts_enabled_ = false;
  return were_enabled;
}

void pc_ports::restore_interrupts(bool were_enabled) {
  record(port_operation::restore_interrupts, 0, were_enabled);
  interrupts_enabled_ = were_enabled;
}

void pc_ports::recovery_pause() {
  record(port_operation::recovery_pause, 0, 0);
}

std::uint32_t pc_ports::bios_ticks() {
  std::uint32_t ticks = static_cast<std::uint32_t>(cycles_ / 65536);
  if (scripted_ticks_) {
    ticks = next_tick_ < ticks_.size() ? ticks_[next_tick_++] : last_tick_ + 1;
  }
  last_tick_ = ticks;
  record(port_operation::bios_ticks, 0, ticks);
  ++cycles_;
  return ticks;
}

}  // namespace fake
