// PC ports for tests: every access recorded in order, the count of timer
// channel 0 and the BIOS tick counter either following a cycle clock or
// scripted value by value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <vector>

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
  // Like the host's emulated PC, the cycle clock advances by one for every
  // write to port 0x61 and every read of the tick counter, and by nothing for
  // any other access; the count of channel 0 falls by one per cycle.
  static constexpr std::uint64_t first_cycle = 65535;

  explicit pc_ports(std::uint8_t speaker_port = 0) : speaker_port_(speaker_port) {}

  // The count of channel 0 at the current cycle.
  void set_count(std::uint16_t count);
  // From now on each latch freezes the next of these counts instead of the
  // cycle clock's. A latch after the last one is an overrun: it is counted and
  // freezes a count 0x8000 below the previous one, so a deadline loop ends.
  void script_counts(std::vector<std::uint16_t> counts);
  int script_overruns() const { return overruns_; }
  // Each read of the tick counter gives the next of these; after the last one
  // the counter goes up by one per read.
  void script_ticks(std::vector<std::uint32_t> ticks);

  const std::vector<port_access>& accesses() const { return accesses_; }
  void clear_accesses() { accesses_.clear(); }
  // The bytes written to port 0x61, in order.
  std::vector<std::uint8_t> speaker_writes() const;
  std::uint8_t speaker_port() const { return speaker_port_; }
  std::uint64_t cycles() const { return cycles_; }
  bool interrupts_enabled() const { return interrupts_enabled_; }

  std::uint8_t in(std::uint16_t port) override;
  void out(std::uint16_t port, std::uint8_t value) override;
  bool mask_interrupts() override;
  void restore_interrupts(bool were_enabled) override;
  void recovery_pause() override;
  std::uint32_t bios_ticks() override;

 private:
  void record(port_operation operation, std::uint16_t port, std::uint32_t value);
  std::uint16_t live_count() const;
  void latch();

  std::vector<port_access> accesses_;
  std::uint8_t speaker_port_ = 0;
  std::uint64_t cycles_ = first_cycle;
  std::uint16_t count_at_zero_ = 0;  // the count at cycle 0
  bool interrupts_enabled_ = true;

  bool scripted_counts_ = false;
  std::vector<std::uint16_t> counts_;
  std::size_t next_count_ = 0;
  int overruns_ = 0;
  std::uint16_t latched_ = 0;
  bool is_latched_ = false;
  bool high_byte_next_ = false;

  std::vector<std::uint32_t> ticks_;
  std::size_t next_tick_ = 0;
  bool scripted_ticks_ = false;
  std::uint32_t last_tick_ = 0;
};

}  // namespace fake
