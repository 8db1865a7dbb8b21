#include "pc/emulated_pc.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace pc {
namespace {

// Bit i: byte i of `values` drives the speaker; `count` at most 64.
std::uint64_t drive_bits(const std::uint8_t* values, std::size_t count) {
  constexpr unsigned bit = std::countr_zero(speaker_control_byte::speaker_data.mask);
  std::uint64_t drive = 0;
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time: the drive bit of each to the bottom of its byte,
    // then one multiplication gathers the eight into the top byte in order.
    const auto eight = [&](std::size_t at) {
      std::uint64_t word = 0;
      std::memcpy(&word, values + at, 8);
      const std::uint64_t bits = (word >> bit) & 0x0101010101010101u;
      return ((bits * 0x0102040810204080u) >> 56) << at;
    };
    for (; i + 8 <= count; i += 8) drive |= eight(i);
    // The rest as the last eight bytes, overlapping what is done.
    if (i < count && count >= 8) {
      drive |= eight(count - 8);
      i = count;
    }
  }
  for (; i < count; ++i) {
    drive |= std::uint64_t{speaker_control_byte{values[i]}.drives_speaker()} << i;
  }
  return drive;
}

}  // namespace

emulated_pc::emulated_pc(speaker_pipeline& speaker, rendering where, host_link* link)
    : speaker_(&speaker), rendering_(where), link_(link) {}

emulated_pc::emulated_pc(speaker_control_byte speaker_port)
    : speaker_(nullptr),
      rendering_(rendering::at_service_points),
      link_(nullptr),
      speaker_port_(speaker_port.written_bits()),
      speaker_high_(speaker_port.drives_speaker()) {}

inline void emulated_pc::toggle_speaker() {
  if (!sounded_) {
    sounded_ = true;
    if (link_ != nullptr) link_->sound_starts(cycles_);
  }
  if (speaker_high_) high_cycles_ += cycles_ - last_toggle_;
  last_toggle_ = cycles_;
  speaker_high_ = !speaker_high_;
  if (speaker_ != nullptr) speaker_->push(cycles_);
}

std::uint8_t emulated_pc::in(std::uint16_t port) {
  switch (port) {
    case pc::speaker_control: pace(); return speaker_port_;
    case pc::timer_channel_0: return timer_.read(cycles_);
    default: return 0xFF;
  }
}

void emulated_pc::out(std::uint16_t port, std::uint8_t value) {
  switch (port) {
    case pc::speaker_control: write_speaker(value); break;
    case pc::timer_channel_0: timer_.write(value, cycles_); break;
    case pc::timer_command: {
      // Only channel 0 is emulated. A latch is where the deadline loop looks
      // at the time, so it is where emulated time meets the host's.
      const timer_command_byte command{value};
      if (command.channel() != 0) break;
      if (command.is_latch()) {
        if (!after_pattern_ || cycles_ - paced_at_ >= pass_pace_cycles) pace();
        after_pattern_ = false;
      }
      timer_.command(command, cycles_);
      break;
    }
    default: break;
  }
}

void emulated_pc::out_bytes(std::uint16_t port, const std::uint8_t* values, std::size_t count) {
  // A service point within the bytes comes after the byte it follows, as
  // one by one.
  if (port != pc::speaker_control || count == 0 || count > 64 || cycles_ + count >= next_service_) {
    ports::out_bytes(port, values, count);
    return;
  }
  // Bit i: byte i drives the speaker; the speaker moves where a byte's bit
  // differs from the one before it (the first byte's from the present state).
  const std::uint64_t drive = drive_bits(values, count);
  const std::uint64_t bytes = count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
  std::uint64_t moves = (drive ^ ((drive << 1) | std::uint64_t{speaker_high_})) & bytes;
  const std::uint64_t start = cycles_;
  while (moves != 0) {
    cycles_ = start + static_cast<std::uint64_t>(std::countr_zero(moves));
    toggle_speaker();
    moves &= moves - 1;
  }
  cycles_ = start + count;
  speaker_port_ = speaker_control_byte{values[count - 1]}.written_bits();
  after_pattern_ = true;
}

std::uint16_t emulated_pc::pass_and_count(const std::uint8_t* values, std::size_t count) {
  // The interface's accesses, called here directly, so that they inline.
  emulated_pc::out_bytes(pc::speaker_control, values, count - 1);
  const bool were_enabled = emulated_pc::mask_interrupts();
  emulated_pc::out(pc::timer_command, timer_command_byte::latch(0).value);
  emulated_pc::recovery_pause();
  emulated_pc::out(pc::speaker_control, values[count - 1]);
  emulated_pc::recovery_pause();
  const std::uint8_t low = emulated_pc::in(pc::timer_channel_0);
  emulated_pc::recovery_pause();
  const std::uint8_t high = emulated_pc::in(pc::timer_channel_0);
  emulated_pc::restore_interrupts(were_enabled);
  return static_cast<std::uint16_t>(low | (high << 8));
}

bool emulated_pc::mask_interrupts() {
  const bool were_enabled = interrupts_enabled_;
  interrupts_enabled_ = false;
  return were_enabled;
}

void emulated_pc::restore_interrupts(bool were_enabled) {
  interrupts_enabled_ = were_enabled;
}

std::uint32_t emulated_pc::bios_ticks() {
  pace();
  const auto ticks = static_cast<std::uint32_t>(cycles_ / 65536);
  ++cycles_;
  if (cycles_ >= next_service_) service();
  return ticks;
}

std::uint64_t emulated_pc::speaker_high_cycles() const {
  return high_cycles_ + (speaker_high_ ? cycles_ - last_toggle_ : 0);
}

void emulated_pc::write_speaker(std::uint8_t value) {
  const speaker_control_byte written{value};
  if (written.drives_speaker() != speaker_high_) toggle_speaker();
  speaker_port_ = written.written_bits();
  ++cycles_;
  if (cycles_ >= next_service_) service();
}

void emulated_pc::pace() {
  if (link_ == nullptr) return;
  // Never before what the render side has already rendered as idle time.
  // A host link comes with a pipeline.
  go_on_from(std::max(link_->pace(cycles_), speaker_->floor()));
  speaker_->publish(cycles_);
  paced_at_ = cycles_;
}

void emulated_pc::idle(std::uint64_t count) {
  go_on_from(cycles_ + count);
}

void emulated_pc::go_on_from(std::uint64_t later) {
  if (later <= cycles_) return;
  cycles_ = later;
  service();
}

void emulated_pc::service() {
  next_service_ = cycles_ + service_cycles;
  if (speaker_ == nullptr) return;
  speaker_->publish(cycles_);
  if (rendering_ == rendering::at_service_points) speaker_->render();
}

}  // namespace pc
