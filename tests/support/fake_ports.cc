#include "tests/support/fake_ports.h"

#include <ostream>
#include <utility>

#include "speaker/port_bits.h"

namespace fake {

std::ostream& operator<<(std::ostream& out, const port_access& access) {
  const char* names[] = {"in", "out", "mask", "restore", "pause", "ticks"};
  out << names[static_cast<int>(access.operation)];
  if (access.operation == port_operation::in || access.operation == port_operation::out) {
    out << " 0x" << std::hex << access.port << std::dec;
  }
  return out << " value " << access.value << (access.interrupts_enabled ? "" : " (masked)");
}

pc_ports::pc_ports(std::uint8_t speaker_port)
    : pc_(pc::speaker_control_byte{speaker_port}),
      status_(pc::speaker_control_byte::status.mask & speaker_port) {
  // Programmed through the ports, which costs no time and is not recorded.
  pc_.out(pc::timer_command,
          pc::timer_command_byte::program(0, pc::timer_access::low_then_high, 2).value);
  pc_.out(pc::timer_channel_0, 0x00);
  pc_.out(pc::timer_channel_0, 0x00);
  // On a PC the tick is channel 0's interrupt. The tick edge is one cycle
  // away, where the count starts again from the full count: it is 1 now.
  set_count(1);
}

void pc_ports::set_count(std::uint16_t count) {
  pc_.channel_0().set_count_at(count, pc_.cycles());
}

void pc_ports::script_counts(std::vector<std::uint16_t> counts) {
  counts_ = std::move(counts);
  next_count_ = 0;
  scripted_counts_ = true;
  last_frozen_ = pc_.channel_0().count_at(pc_.cycles());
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
  accesses_.push_back({operation, port, value, pc_.interrupts_enabled()});
}

void pc_ports::freeze_next_count() {
  if (next_count_ < counts_.size()) {
    last_frozen_ = counts_[next_count_++];
  } else {
    ++overruns_;
    last_frozen_ = static_cast<std::uint16_t>(last_frozen_ - 0x8000);
  }
  pc_.channel_0().set_count_at(last_frozen_, pc_.cycles());
}

std::uint8_t pc_ports::in(std::uint16_t port) {
  std::uint8_t value = pc_.in(port);
  if (port == pc::speaker_control) value |= status_;
  record(port_operation::in, port, value);
  return value;
}

void pc_ports::out(std::uint16_t port, std::uint8_t value) {
  record(port_operation::out, port, value);
  // Whether the write latched the count, or was a second latch the channel
  // ignores, is the channel's to decide; a script only swaps the count.
  const bool held_latch = pc_.channel_0().holds_latch();
  pc_.out(port, value);
  if (scripted_counts_ && !held_latch && pc_.channel_0().holds_latch()) freeze_next_count();
}

bool pc_ports::mask_interrupts() {
  record(port_operation::mask_interrupts, 0, pc_.interrupts_enabled());
  return pc_.mask_interrupts();
}

void pc_ports::restore_interrupts(bool were_enabled) {
  record(port_operation::restore_interrupts, 0, were_enabled);
  pc_.restore_interrupts(were_enabled);
}

void pc_ports::recovery_pause() {
  record(port_operation::recovery_pause, 0, 0);
  pc_.recovery_pause();
}

std::uint32_t pc_ports::bios_ticks() {
  std::uint32_t ticks = pc_.bios_ticks();
  if (scripted_ticks_) {
    ticks = next_tick_ < ticks_.size() ? ticks_[next_tick_++] : last_tick_ + 1;
  }
  last_tick_ = ticks;
  record(port_operation::bios_ticks, 0, ticks);
  return ticks;
}

}  // namespace fake
