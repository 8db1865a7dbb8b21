// The PC of a real run: the emulated PC paced against the host's clock, its
// speaker rendered on a thread of its own and heard on the audio device.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <span>

#include "host/audio_device.h"
#include "host/monotonic_clock.h"
#include "pc/emulated_pc.h"
#include "pc/real_time_pacer.h"
#include "pc/sample_queue.h"
#include "pc/sound_feed.h"
#include "pc/speaker_model.h"
#include "pc/speaker_pipeline.h"
#include "runtime/exit_actions.h"
#include "speaker/clock.h"
#include "speaker/ports.h"

namespace host {

class real_time_pc final : private pc::emulated_pc::host_link {
 public:
  real_time_pc();
  ~real_time_pc() override;
  real_time_pc(const real_time_pc&) = delete;
  real_time_pc& operator=(const real_time_pc&) = delete;

  pc::ports& ports() { return pc_; }
  // The clock a silence waits on: the host's, read no earlier than the
  // emulated time, so a silence starts when the sound before it has ended
  // on the host's clock too, not while emulated time runs ahead.
  pc::clock& clock() { return clock_; }
  const pc::emulated_pc& emulation() const { return pc_; }
  const pc::sample_queue& queue() const { return queue_; }
  const pc::sound_feed& feed() const { return feed_; }
  const pc::real_time_pacer& pacer() const { return pacer_; }
  bool has_device() const { return device_.is_open(); }

  // The sound's part of the common exit steps: at a normal end and after a
  // failure report what is queued plays out and the speaker comes to rest;
  // at a break the sound ramps down at once (that path is safe in a signal
  // handler).
  void end_sound(runtime::exit_kind how) noexcept;

 private:
  // The render side looks at the pipeline this often; the ports count as
  // idle once no latch has come for the pacer's longest lag.
  static constexpr std::int64_t render_period_ns = 12'000'000;

  class catching_up_clock final : public pc::clock {
   public:
    explicit catching_up_clock(real_time_pc& pc) : pc_(pc) {}
    pc::clock_time now() override;
    void sleep_until(pc::clock_time time) override;

   private:
    real_time_pc& pc_;
  };

  std::uint64_t pace(std::uint64_t cycles) override;
  void sound_starts(std::uint64_t cycles) override;
  // The longest the first sound waits for the device to take samples.
  static constexpr std::int64_t start_patience_ns = 2'000'000'000;
  void wait_for_device_start();
  void say_fell_behind();
  bool start_renderer();
  void render_loop();
  void look_at_device(bool at_end = false);

  monotonic_clock time_;
  pc::real_time_pacer pacer_;
  pc::sample_queue queue_;
  pc::sound_feed feed_;
  pc::speaker_pipeline speaker_;
  pc::emulated_pc pc_;
  catching_up_clock clock_{*this};
  // What the speaker's cone makes of the signal, on the device's thread.
  class model_filter final : public pc::post_filter {
   public:
    explicit model_filter(pc::speaker_model::kind kind) : model_(kind) {}
    pc::speaker_model::kind model() const { return model_.model(); }
    void process(std::span<float> samples) noexcept override { model_.process(samples); }
    bool quiet(float level) const noexcept override { return model_.quiet(level); }

   private:
    pc::speaker_model model_;
  } speaker_model_;
  audio_device device_;
  // The render loop's frames are small; the default stack (RLIMIT_STACK, 8 MB
  // as a rule) is what fails first when the address space is short.
  static constexpr std::size_t render_stack_bytes = 256 * 1024;
  static void* run_renderer(void* self);
  void stop_renderer();
  bool renderer_running_ = false;
  pthread_t renderer_{};
  std::atomic<bool> sounded_{false};
  std::atomic<bool> ending_{false};
  std::atomic<std::int64_t> last_pace_ns_{0};
  // The render side's own.
  bool heard_ = false;
  bool clock_noted_ = false;
  std::int64_t clock_seen_ns_ = 0;
};

// Makes a real-time PC the provider of the ports and of the clock for the rest
// of the run and registers its exit step; once, at the start of main().
real_time_pc& install_real_time_pc();

}  // namespace host
