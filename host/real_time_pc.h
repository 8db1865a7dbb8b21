// The PC of a real run: the emulated PC paced against the host's clock, its
// speaker rendered on a thread of its own and heard on the audio device.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <span>

#include "host/render_thread.h"
#include "host/sound_device.h"
#include "pc/emulated_pc.h"
#include "pc/host_time.h"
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
  // Paced against `time`, heard on `device`, rendered on a thread that
  // waits on `wake_up` (the host's clock, audio device and timer in a run;
  // fakes in the tests).
  real_time_pc(pc::host_time& time, sound_device& device, alarm& wake_up);
  ~real_time_pc() override;
  real_time_pc(const real_time_pc&) = delete;
  real_time_pc& operator=(const real_time_pc&) = delete;

  pc::ports& ports() { return pc_; }
  // The clock a silence waits on: the host's, read no earlier than the
  // emulated time, so a silence starts when the sound before it has ended
  // on the host's clock too, not while emulated time runs ahead. Its first
  // reading after a sound, or after a wait, is the time the port side is
  // due at (the sound's emulated end, the wait's end), when it came there
  // late by no more than the pacer's longest lag.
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
  class catching_up_clock final : public pc::clock {
   public:
    explicit catching_up_clock(real_time_pc& owner) : owner_(owner) {}
    pc::clock_time now() override;
    void sleep_until(pc::clock_time time) override;

   private:
    static constexpr std::int64_t no_due_ns = std::numeric_limits<std::int64_t>::max();

    real_time_pc& owner_;
    // Where the port side is due, not yet read: the emulated end of the
    // sound it played since it last looked, or the end of its last wait.
    std::uint64_t looked_at_cycles_ = ~std::uint64_t{0};
    std::int64_t due_ns_ = no_due_ns;
    // The last reading: readings never go back.
    std::int64_t at_ns_ = 0;
  };

  // The time the pacer runs on: the host's, with a turn of the render side
  // before each sleep.
  class paced_time final : public pc::host_time {
   public:
    explicit paced_time(real_time_pc& owner) : owner_(owner) {}
    std::int64_t now_ns() override { return owner_.time_.now_ns(); }
    void sleep_until(std::int64_t ns) override;
    std::int64_t voluntary_waits() override { return owner_.time_.voluntary_waits(); }

   private:
    real_time_pc& owner_;
  };

  // What the speaker's cone makes of the signal, on the device's thread.
  class model_filter final : public pc::post_filter {
   public:
    explicit model_filter(pc::speaker_model::kind kind) : model_(kind) {}
    pc::speaker_model::kind model() const { return model_.model(); }
    void process(std::span<float> samples) noexcept override { model_.process(samples); }
    bool quiet(float level) const noexcept override { return model_.quiet(level); }

   private:
    pc::speaker_model model_;
  };

  // The longest the first sound waits for the device to take samples.
  static constexpr std::int64_t start_patience_ns = 2'000'000'000;
  // How long the device's pulls are watched once it has started, before the
  // first sound: long enough for two cycles of a graph of 2048 frames, whose
  // server takes its bursts of three periods within the first two or three.
  static constexpr std::int64_t spread_watch_ns = 100'000'000;

  std::uint64_t pace(std::uint64_t cycles) override;
  void sound_starts(std::uint64_t cycles) override;
  void wait_for_device_start();
  void say_fell_behind();

  pc::host_time& time_;
  paced_time paced_time_{*this};
  pc::real_time_pacer pacer_;
  pc::sample_queue queue_;
  pc::sound_feed feed_;
  pc::speaker_pipeline speaker_;
  pc::emulated_pc pc_;
  catching_up_clock clock_{*this};
  model_filter speaker_model_;
  sound_device& device_;
  std::atomic<bool> sounded_{false};
  render_thread renderer_;
};

// Makes a real-time PC the provider of the ports and of the clock for the rest
// of the run and registers its exit step; once, at the start of main().
real_time_pc& install_real_time_pc();

}  // namespace host
