// The PC of a real run: the player's emulated PC on the host, heard on the
// audio device, its report held until the sound reaches it, its silences
// cut by a key on standard input.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "host/audio_device.h"
#include "playout/player.h"
#include "runtime/exit_actions.h"
#include "speaker/clock.h"
#include "speaker/ports.h"

namespace host {

class real_time_pc final : private playout::host {
 public:
  explicit real_time_pc(playout::device& device);
  real_time_pc(const real_time_pc&) = delete;
  real_time_pc& operator=(const real_time_pc&) = delete;

  pc::ports& ports() { return player_.ports(); }
  pc::clock& clock() { return player_.clock(); }
  const playout::player& player() const { return player_; }

  // Standard output's bytes, held until the sound reaches them; false once a
  // write has failed.
  bool say(std::span<const char> text) { return player_.say(text); }
  bool output_failed() const { return player_.output_failed(); }
  // The file is being read.
  void block_read() { player_.block_read(); }

  // The sound's part of the common exit steps: at a normal end and after a
  // failure report the stream plays out and the speaker comes to rest; at a
  // break the sound fades at once (that path is safe in a signal handler).
  void end_sound(runtime::exit_kind how) noexcept;

 private:
  std::int64_t now_ns() override;
  void sleep_until(std::int64_t ns) override;
  void wait_until(std::int64_t ns) override;
  bool key_waiting() override;
  bool write_output(std::span<const char> bytes) override;
  void note(std::string_view text) override;
  void look() override;
  void say_paused();

  playout::device& device_;
  playout::player player_;
  // Standard input can be waited on for a key (a terminal, a pipe, a
  // socket), until it ends.
  bool input_to_watch_ = false;
};

// Makes a real-time PC the provider of the ports and of the clock for the
// rest of the run and registers its exit step; once, at the start of main().
real_time_pc& install_real_time_pc();
// The one installed, or null.
real_time_pc* installed_real_time_pc() noexcept;

}  // namespace host
