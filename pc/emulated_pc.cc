#include "pc/emulated_pc.h"

#include <algorithm>
#include <array>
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

// The bits set in `bits`, inline: the baseline processor has no instruction
// for it, and the library's function is a call.
unsigned bits_set(std::uint64_t bits) {
  bits -= (bits >> 1) & 0x5555555555555555u;
  bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<unsigned>((bits * 0x0101010101010101u) >> 56);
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
  if (speaker_ != nullptr) {
    held_edges_[held_++] = cycles_;
    if (link_ != nullptr || held_ == held_edges_.size()) hand_on_edges();
  }
}

void emulated_pc::hand_on_edges() {
  if (speaker_ != nullptr && held_ > 0) {
    speaker_->push(std::span<const std::uint64_t>(held_edges_.data(), held_));
  }
  held_ = 0;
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
      // Only channel 0 is emulated.
      const timer_command_byte command{value};
      if (command.channel() != 0) break;
      if (command.is_latch()) {
        latch_count();
      } else {
        timer_.command(command, cycles_);
      }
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
  const std::uint64_t start = cycles_;
  move_speaker(start, (drive ^ ((drive << 1) | std::uint64_t{speaker_high_})) & bytes);
  cycles_ = start + count;
  speaker_port_ = speaker_control_byte{values[count - 1]}.written_bits();
  after_pattern_ = true;
}

// The speaker moves at start + i for each bit i of `moves`.
inline void emulated_pc::move_speaker(std::uint64_t start, std::uint64_t moves) {
  while (moves != 0) {
    cycles_ = start + static_cast<std::uint64_t>(std::countr_zero(moves));
    toggle_speaker();
    moves &= moves - 1;
  }
}

// The end of a pass after its bytes: the latch, the last byte and the reads
// of the latched count, as pass_and_count() makes them.
inline std::uint16_t emulated_pc::latch_and_read(std::uint8_t last) {
  const bool were_enabled = interrupts_enabled_;
  interrupts_enabled_ = false;
  latch_count();
  write_speaker(last);
  const std::uint8_t low = timer_.read(cycles_);
  const std::uint8_t high = timer_.read(cycles_);
  interrupts_enabled_ = were_enabled;
  return static_cast<std::uint16_t>(low | (high << 8));
}

// `passes` passes of the pattern whose drive bits are `drive` from `start`
// on: the speaker moves as toggle_speaker() moves it, the edges pushed in
// batches. The first pass starts in the present state; every later one in
// the state the last byte leaves, so its edges lie at the same offsets. Each
// byte holds the speaker at its drive bit for its cycle, so a pass adds as
// many cycles high as it has bytes that drive.
[[gnu::always_inline]] inline void emulated_pc::move_speaker_in_passes(std::uint64_t start,
                                                                       std::uint64_t passes,
                                                                       std::size_t count,
                                                                       const pattern& facts) {
  std::uint64_t* const edges = held_edges_.data();
  std::size_t held = held_;
  const auto hand_on = [&] {
    held_ = held;
    hand_on_edges();
    held = 0;
  };
  if (held + 64 > held_edges_.size()) hand_on();
  const std::uint64_t high_before = speaker_high_cycles_at(start);
  // A level's pattern moves the speaker a few times a pass, a number that
  // changes from level to level: the common counts are written without a
  // branch on them (a slot past the edges takes a value that the next edge
  // overwrites or that is never handed on), the rest one by one.
  const std::uint64_t first_moves = facts.first_moves[speaker_high_ ? 1 : 0];
  const unsigned first_count = facts.first_count[speaker_high_ ? 1 : 0];
  if (first_count <= 4) {
    std::uint64_t moves = first_moves;
    for (int i = 0; i < 4; ++i) {
      edges[held + static_cast<std::size_t>(i)] =
          start + static_cast<std::uint64_t>(std::countr_zero(moves));
      moves &= moves - 1;
    }
    held += first_count;
  } else {
    for (std::uint64_t moves = first_moves; moves != 0; moves &= moves - 1) {
      edges[held++] = start + static_cast<std::uint64_t>(std::countr_zero(moves));
    }
  }
  if (first_moves != 0) {
    last_toggle_ = start + static_cast<std::uint64_t>(63 - std::countl_zero(first_moves));
  }
  const unsigned moving = facts.moving;
  if (passes > 1 && moving != 0 && moving <= 2) {
    // Four passes at a time, two slots a pass.
    for (std::uint64_t pass = 1; pass < passes; pass += 4) {
      if (held + 8 > held_edges_.size()) hand_on();
      for (std::size_t k = 0; k < 4; ++k) {
        const std::uint64_t at = start + (pass + k) * count;
        edges[held + k * moving] = at + facts.first_offset;
        edges[held + k * moving + 1] = at + facts.second_offset;
      }
      held += moving * std::min<std::uint64_t>(4, passes - pass);
    }
    last_toggle_ =
        start + (passes - 1) * count + (moving == 2 ? facts.second_offset : facts.first_offset);
  } else if (passes > 1 && moving != 0) {
    std::array<std::uint8_t, 64> offsets;
    std::size_t moved = 0;
    for (std::uint64_t moves = facts.later_moves; moves != 0; moves &= moves - 1) {
      offsets[moved++] = static_cast<std::uint8_t>(std::countr_zero(moves));
    }
    for (std::uint64_t pass = 1; pass < passes; ++pass) {
      const std::uint64_t at = start + pass * count;
      if (held + moved > held_edges_.size()) hand_on();
      for (std::size_t i = 0; i < moved; ++i) edges[held + i] = at + offsets[i];
      held += moved;
    }
    last_toggle_ = start + (passes - 1) * count + offsets[moved - 1];
  }
  held_ = held;
  if (link_ != nullptr) hand_on_edges();
  const std::uint64_t end = start + passes * count;
  speaker_high_ = facts.last_drive;
  const std::uint64_t high_after = high_before + passes * std::uint64_t{facts.high_bytes};
  high_cycles_ = high_after - (speaker_high_ ? end - last_toggle_ : 0);
}

std::uint16_t emulated_pc::passes_until(const std::uint8_t* values, std::size_t count,
                                        std::uint16_t deadline) {
  if (count < 2 || count > 64) return ports::passes_until(values, count, deadline);
  // The pattern is the same on every pass.
  const pattern& facts = pattern_of(values, count);
  for (;;) {
    // The passes from now on that make no access but the pattern's: no first
    // sound to tell the host of, a timer whose latch and two reads leave it
    // as it was, each pass over before the next service point and, with a
    // host, its latch before the one that meets the host's time. Each pass's
    // count is the one the timer holds at its latch, one cycle before the
    // pass ends.
    const std::uint64_t start = cycles_;
    std::uint64_t done = 0;
    std::uint16_t read = 0;
    bool past = false;
    if (sounded_ && timer_.reads_latches_whole()) {
      const std::uint64_t latch_before =
          link_ != nullptr ? paced_at_ + pass_pace_cycles : ~std::uint64_t{0};
      // A count that falls steadily falls by the same step from one latch to
      // the next, wrap or not: how far the first pass's count is above the
      // deadline tells which pass is the first past it.
      if (const std::uint32_t step = timer_.steady_fall() * static_cast<std::uint32_t>(count);
          step != 0) {
        const std::uint16_t first_read = timer_.count_at(start + count - 1);
        const auto above = static_cast<std::uint16_t>(first_read - deadline);
        const std::uint32_t more =
            (step & (step - 1)) == 0 ? above >> std::countr_zero(step) : above / step;
        const std::uint64_t needed = above >= 0x8000 ? 1 : std::uint64_t{more} + 2;
        const std::uint64_t end = start + needed * count;
        if (end < next_service_ && end - 1 < latch_before) {
          done = needed;
          read = static_cast<std::uint16_t>(first_read - (needed - 1) * step);
          past = true;
        }
      }
      for (std::uint64_t end = start + count;
           !past && end < next_service_ && end - 1 < latch_before; end += count) {
        read = timer_.count_at(end - 1);
        ++done;
        if (count_past(read, deadline)) {
          past = true;
          break;
        }
      }
    }
    if (done == 0) {
      read = emulated_pc::pass_and_count(values, count);
      if (count_past(read, deadline)) return read;
      continue;
    }
    move_speaker_in_passes(start, done, count, facts);
    cycles_ = start + done * count;
    speaker_port_ = facts.last_port;
    after_pattern_ = false;
    if (past) return read;
  }
}

void emulated_pc::work_out(pattern& facts, const std::uint8_t* values, std::size_t count) {
  facts.values = values;
  facts.drive = drive_bits(values, count);
  facts.bytes = count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
  facts.last_port = speaker_control_byte{values[count - 1]}.written_bits();
  const std::uint64_t drive = facts.drive;
  facts.last_drive = ((drive >> (count - 1)) & 1) != 0;
  for (std::uint64_t high = 0; high < 2; ++high) {
    facts.first_moves[high] = (drive ^ ((drive << 1) | high)) & facts.bytes;
    facts.first_count[high] = bits_set(facts.first_moves[high]);
  }
  facts.later_moves = facts.first_moves[facts.last_drive ? 1 : 0];
  facts.moving = facts.first_count[facts.last_drive ? 1 : 0];
  facts.first_offset = static_cast<std::uint64_t>(std::countr_zero(facts.later_moves));
  facts.second_offset =
      static_cast<std::uint64_t>(std::countr_zero(facts.later_moves & (facts.later_moves - 1)));
  facts.high_bytes = bits_set(drive & facts.bytes);
}

// A pattern of 16 bytes (the speaker unit's) is kept by where it lies and
// taken again while its bytes are the same; any other is worked out anew.
const emulated_pc::pattern& emulated_pc::pattern_of(const std::uint8_t* values, std::size_t count) {
  if (count != 16) {
    work_out(other_pattern_, values, count);
    return other_pattern_;
  }
  std::uint64_t words[2];
  std::memcpy(words, values, sizeof words);
  pattern& kept = patterns_[(reinterpret_cast<std::uintptr_t>(values) / 16) % patterns_.size()];
  if (kept.values != values || kept.words[0] != words[0] || kept.words[1] != words[1]) {
    work_out(kept, values, count);
    kept.words[0] = words[0];
    kept.words[1] = words[1];
  }
  return kept;
}

std::uint16_t emulated_pc::pass_and_count(const std::uint8_t* values, std::size_t count) {
  // The interface's accesses, called here directly, so that they inline.
  emulated_pc::out_bytes(pc::speaker_control, values, count - 1);
  return latch_and_read(values[count - 1]);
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
  return speaker_high_cycles_at(cycles_);
}

std::uint64_t emulated_pc::speaker_high_cycles_at(std::uint64_t cycle) const {
  return high_cycles_ + (speaker_high_ ? cycle - last_toggle_ : 0);
}

// A latch is where the deadline loop looks at the time, so it is where
// emulated time meets the host's.
inline void emulated_pc::latch_count() {
  if (!after_pattern_ || cycles_ - paced_at_ >= pass_pace_cycles) pace();
  after_pattern_ = false;
  timer_.command(timer_command_byte::latch(0), cycles_);
}

inline void emulated_pc::write_speaker(std::uint8_t value) {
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
  hand_on_edges();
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
  hand_on_edges();
  speaker_->publish(cycles_);
  if (rendering_ == rendering::at_service_points) speaker_->render();
}

}  // namespace pc
