// PC ports for tests: every access recorded in order around the emulated PC
// the program runs on, without its sound, so the timer and the cost of each
// access are the host's own. On top of it the count of timer channel 0 and
// the BIOS tick counter can be scripted value by value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "pc/emulated_pc.h"
#include "speaker/ports.h"

namespace fake {

enum class port_operation : std::uint8_t {
  in,
  out,
  mask_interrupts,
  restore_interrupts,
  recovery_pause,
  bios_ticks,
};

struct port_access {
  port_operation operation = port_operation::in;
  std::uint16_t port = 0;          // for in and out
  std::uint32_t value = 0;         // the byte read or written, the ticks read, the flag restored
  bool interrupts_enabled = true;  // the interrupt flag while the access ran

  bool operator==(const port_access&) const = default;
};

std::ostream& operator<<(std::ostream& out, const port_access& access);

class pc_ports final : public pc::ports {
 public:
  // The cycle clock advances by one for every write to port 0x61 and every
  // read of the tick counter, and by nothing for any other access. Channel 0
  // starts in mode 2 with the full count, so its count falls by one per
  // cycle, and reaches the full count again on each tick edge.
  static constexpr std::uint64_t first_cycle = pc::emulated_pc::first_cycle;

  // Bits 4 to 7 of `speaker_port` are the status inputs port 0x61 reads back
  // from then on; bits 0 to 3 what the port holds at the start.
  explicit pc_ports(std::uint8_t speaker_port = 0);

  // The count of channel 0 at the current cycle.
  void set_count(std::uint16_t count);
  // From now on each latch freezes the next of these counts instead of the
  // cycle clock's, and the count runs on from it. A latch after the last one
  // is an overrun: it is counted and freezes a count 0x8000 below the
  // previous one, so a deadline loop ends.
  void script_counts(std::vector<std::uint16_t> counts);
  int script_overruns() const { return overruns_; }
  // Each read of the tick counter gives the next of these; after the last one
  // the counter goes up by one per read.
  void script_ticks(std::vector<std::uint32_t> ticks);

  const std::vector<port_access>& accesses() const { return accesses_; }
  void clear_accesses() { accesses_.clear(); }
  // The bytes written to port 0x61, in order.
  std::vector<std::uint8_t> speaker_writes() const;
  std::uint8_t speaker_port() const {
    return static_cast<std::uint8_t>(status_ | pc_.speaker_port());
  }
  std::uint64_t cycles() const { return pc_.cycles(); }
  bool interrupts_enabled() const { return pc_.interrupts_enabled(); }

  std::uint8_t in(std::uint16_t port) override;
  void out(std::uint16_t port, std::uint8_t value) override;
  bool mask_interrupts() override;
  void restore_interrupts(bool were_enabled) override;
  void recovery_pause() override;
  std::uint32_t bios_ticks() override;

 private:
  void record(port_operation operation, std::uint16_t port, std::uint32_t value);
  void freeze_next_count();

  pc::emulated_pc pc_;
  std::uint8_t status_ = 0;
  std::vector<port_access> accesses_;

  bool scripted_counts_ = false;
  std::vector<std::uint16_t> counts_;
  std::size_t next_count_ = 0;
  int overruns_ = 0;
  std::uint16_t last_frozen_ = 0;

  std::vector<std::uint32_t> ticks_;
  std::size_t next_tick_ = 0;
  bool scripted_ticks_ = false;
  std::uint32_t last_tick_ = 0;
};

}  // namespace fake
