// The PC of a real run: the emulated PC paced against the host's clock, its
// speaker rendered on a thread of its own and heard on the audio device.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "host/audio_device.h"
#include "host/monotonic_clock.h"
#include "pc/emulated_pc.h"
#include "pc/real_time_pacer.h"
#include "pc/sample_queue.h"
#include "pc/sound_feed.h"
#include "pc/speaker_pipeline.h"
#include "runtime/exit_actions.h"
#include "speaker/ports.h"

namespace host {

class real_time_pc final : private pc::emulated_pc::host_link {
 public:
  real_time_pc();
  ~real_time_pc() override;
  real_time_pc(const real_time_pc&) = delete;
  real_time_pc& operator=(const real_time_pc&) = delete;

  pc::ports& ports() { return pc_; }
  const pc::emulated_pc& emulation() const { return pc_; }
  const pc::sample_queue& queue() const { return queue_; }
  const pc::sound_feed& feed() const { return feed_; }
  const pc::real_time_pacer& pacer() const { return pacer_; }
  bool has_device() const { return device_.is_open(); }

  // The sound's part of the common exit steps: at a normal end and after a
  // failure report what is queued plays out; at a break the sound stops at
  // once (that path is safe in a signal handler).
  void end_sound(runtime::exit_kind how) noexcept;

 private:
  // The render side looks at the pipeline this often; the ports count as
  // idle once no latch has come for the pacer's longest lag.
  static constexpr std::int64_t render_period_ns = 8'000'000;
  // The render loop's frames are small; the default stack (RLIMIT_STACK,
  // 8 MB as a rule) is what fails first when the address space is short.
  static constexpr std::size_t render_stack_bytes = 256 * 1024;

  std::uint64_t pace(std::uint64_t cycles) override;
  void sound_starts(std::uint64_t cycles) override;
  bool start_renderer();
  static void* run_renderer(void* self);
  void render_loop();
  void stop_renderer();

  monotonic_clock time_;
  pc::real_time_pacer pacer_;
  pc::sample_queue queue_;
  pc::sound_feed feed_;
  pc::speaker_pipeline speaker_;
  pc::emulated_pc pc_;
  audio_device device_;
  bool sounded_ = false;
  // Without its own thread the port side renders, and nothing is heard.
  bool renderer_running_ = false;
  pthread_t renderer_{};
  std::atomic<bool> ending_{false};
  std::atomic<std::int64_t> last_pace_ns_{0};
};

// Makes a real-time PC the provider of the ports for the rest of the run and
// registers its exit step; once, at the start of main().
pc::ports& install_real_time_pc();

}  // namespace host
