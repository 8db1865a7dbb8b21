// The PC the speaker unit drives, emulated: timer channel 0, the speaker
// control port and the BIOS tick counter over one emulated time counted in
// timer cycles, with the speaker bit rendered as sound or, for the tests' fake
// ports, kept without sound.
//
// The cost model is fixed so that the sound does not depend on the host's
// speed: each write to port 0x61 and each read of the tick counter takes one
// cycle, every other access none. A pass of 16 pattern bytes thus lasts 16
// cycles (a carrier of 74.6 kHz), each byte is on the port for exactly one
// cycle, and the speaker's average drive is exactly the level over 16.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pc/speaker_pipeline.h"
#include "pc/timer_channel.h"
#include "speaker/port_bits.h"
#include "speaker/ports.h"

namespace pc {

class emulated_pc final : public pc::ports {
 public:
  // What ties emulated time to the host; absent in the render harness, whose
  // time runs only by the cost of the accesses.
  class host_link {
   public:
    virtual ~host_link() = default;
    // The emulated time to go on from: `cycles`, or later after idle ports.
    // May sleep to keep emulated time from running ahead.
    virtual std::uint64_t pace(std::uint64_t cycles) = 0;
    // The speaker bit changes for the first time, at `cycles`.
    virtual void sound_starts(std::uint64_t cycles) = 0;
  };

  // One cycle before a tick edge, so the start-up's wait for a tick change
  // costs nothing.
  static constexpr std::uint64_t first_cycle = 65535;

  enum class rendering : std::uint8_t {
    at_service_points,  // on the port side's thread, as time passes
    elsewhere,          // by a thread of the host's
  };

  // The pipeline starts at `first_cycle`.
  emulated_pc(speaker_pipeline& speaker, rendering where, host_link* link = nullptr);
  // No sound and no host: time runs only by the cost of the accesses. Port
  // 0x61 starts with the writable bits of `speaker_port`, as a BIOS may have
  // left them, at no cost.
  explicit emulated_pc(speaker_control_byte speaker_port = {});

  std::uint8_t in(std::uint16_t port) override;
  void out(std::uint16_t port, std::uint8_t value) override;
  // The speaker's pattern bytes, the most frequent accesses of all, in one
  // call: each costs its cycle and moves the speaker as out() would.
  void out_bytes(std::uint16_t port, const std::uint8_t* values, std::size_t count) override;
  // A whole pass, the same accesses as the interface's, in one call.
  std::uint16_t pass_and_count(const std::uint8_t* values, std::size_t count) override;
  // A level held pass after pass: each pass's edges come from where the
  // pattern's drive bit changes and the count from the timer's phase, with
  // the same edges, time, count and state as the passes one by one.
  std::uint16_t passes_until(const std::uint8_t* values, std::size_t count,
                             std::uint16_t deadline) override;
  bool mask_interrupts() override;
  void restore_interrupts(bool were_enabled) override;
  void recovery_pause() override {}
  std::uint32_t bios_ticks() override;

  std::uint64_t cycles() const { return cycles_; }
  // Emulated time so far with the speaker bit set.
  std::uint64_t speaker_high_cycles() const;
  bool interrupts_enabled() const { return interrupts_enabled_; }
  // Port 0x61 as it reads.
  std::uint8_t speaker_port() const { return speaker_port_; }
  // Channel 0 itself, for the tests' fake ports to script counts on.
  timer_channel& channel_0() { return timer_; }

  // Lets `count` cycles pass with the ports untouched, as a silence does.
  void idle(std::uint64_t count);
  // From now on the port side renders at its service points itself: the
  // host has no thread to render on.
  void render_at_service_points() { rendering_ = rendering::at_service_points; }
  // Tells the pipeline the present time, the last edges included.
  void publish() {
    if (speaker_ == nullptr) return;
    hand_on_edges();
    speaker_->publish(cycles_);
  }

 private:
  // About one rendered block.
  static constexpr std::uint64_t service_cycles = 6000;
  // A latch right after a pass of pattern bytes meets the host's time only
  // once this much emulated time (1 ms) has passed since it last did: the
  // host cannot have been idle within a sound, and reading its clock at
  // every pass was most of the cost of playing.
  static constexpr std::uint64_t pass_pace_cycles = 1193;

  // What a pass's pattern gives, worked out once for all its passes (and
  // kept for the few patterns the speaker unit holds level after level).
  struct pattern {
    std::uint64_t words[2] = {};  // the bytes, for a pattern of 16
    const std::uint8_t* values = nullptr;
    std::uint64_t drive = 0;  // bit i: byte i drives the speaker
    std::uint64_t bytes = 0;  // bit i: byte i is in the pattern
    std::uint8_t last_port = 0;
    bool last_drive = false;       // the speaker's state after a pass
    std::uint64_t first_moves[2];  // where the first pass moves it, from low and from high
    unsigned first_count[2];
    std::uint64_t later_moves = 0;  // where every later pass moves it
    unsigned moving = 0;
    std::uint64_t first_offset = 0, second_offset = 0;  // of the first two later moves
    unsigned high_bytes = 0;                            // bytes that drive the speaker
  };
  static void work_out(pattern& facts, const std::uint8_t* values, std::size_t count);
  const pattern& pattern_of(const std::uint8_t* values, std::size_t count);

  inline void write_speaker(std::uint8_t value);
  inline void latch_count();
  inline void move_speaker(std::uint64_t start, std::uint64_t moves);
  std::uint64_t speaker_high_cycles_at(std::uint64_t cycle) const;
  void move_speaker_in_passes(std::uint64_t start, std::uint64_t passes, std::size_t count,
                              const pattern& facts);
  inline std::uint16_t latch_and_read(std::uint8_t last);
  inline void toggle_speaker();
  void hand_on_edges();
  void pace();
  void go_on_from(std::uint64_t cycles);
  void service();

  speaker_pipeline* speaker_;  // null: the speaker is not rendered
  rendering rendering_;
  host_link* link_;
  std::uint64_t cycles_ = first_cycle;
  timer_channel timer_;
  std::uint8_t speaker_port_ = 0;  // bits 0 to 3 as written
  bool speaker_high_ = false;
  bool sounded_ = false;
  bool interrupts_enabled_ = true;
  std::uint64_t high_cycles_ = 0;
  std::uint64_t last_toggle_ = first_cycle;

  // Edges not pushed yet. Without a host they go to the pipeline in
  // batches, before every publish and render and when the batch is full;
  // with one, each at once as before.
  std::array<std::uint64_t, 512> held_edges_;
  std::size_t held_ = 0;
  std::array<pattern, 16> patterns_{};
  pattern other_pattern_{};

  std::uint64_t next_service_ = first_cycle + service_cycles;
  bool after_pattern_ = false;
  std::uint64_t paced_at_ = first_cycle;
};

}  // namespace pc
