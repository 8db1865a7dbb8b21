// The real-time audio path on simulated time, without threads: the render
// side hands on each block of 256 samples at the next 8 ms tick after its
// emulated time has passed, and a device whose clock runs `speed` times as
// fast as the host's takes a period of frames at each of its own period
// ticks. Host time moves only by the simulation; a sleep (the drain's) lets
// the device go on meanwhile. What the device takes is kept for inspection.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "pc/host_time.h"
#include "pc/real_time_pacer.h"
#include "pc/sample_queue.h"
#include "pc/sound_feed.h"
#include "pc/speaker_renderer.h"

namespace testing_support {

class audio_simulation final : public pc::host_time {
 public:
  static constexpr std::int64_t render_period_ns = 8'000'000;
  static constexpr std::size_t block = pc::speaker_renderer::block_samples;

  // A square wave of 500 Hz at a quarter of full scale.
  static float tone(std::uint64_t sample) { return (sample / 48) % 2 == 0 ? 0.25f : -0.25f; }

  explicit audio_simulation(double device_speed, std::size_t period_frames = 480)
      : speed_(device_speed), period_frames_(period_frames) {}

  // `ends`: the speaker settles after the last block.
  void sound(double seconds, bool ends = true,
             const std::function<float(std::uint64_t)>& wave = tone) {
    render(seconds, &wave, ends);
  }
  void silence(double seconds) { render(seconds, nullptr, true); }
  // The render side hands on nothing for this long; the device goes on.
  void stall(std::int64_t ns) {
    sounding_ = false;
    sleep_until(now_ns_ + ns);
  }
  // From now the device takes nothing for `ns` (its server stopped), while
  // the render side goes on; then it goes on at its pace. Once per run.
  void stop_device(std::int64_t ns) {
    device_stop_frame_ = periods_ * period_frames_;
    device_stop_ns_ = ns;
  }
  // The end of a run: the render side's drain.
  void drain() { feed.drain(); }

  // The next sample the render side hands on, and when it is due.
  std::uint64_t next_sample() const { return next_sample_; }
  std::int64_t due_ns(std::uint64_t sample) const { return pacer.due_ns_of_sample(sample); }

  // Every frame the device took, and the host time of its first pull.
  const std::vector<float>& heard() const { return heard_; }
  std::int64_t first_pull_ns() const { return pacer.due_ns_of_sample(0); }
  // The host time at which frame `frame` of the device is played.
  std::int64_t played_ns(std::size_t frame) const {
    return first_pull_ns() +
           static_cast<std::int64_t>(static_cast<double>(frame) * 1e9 / (48000.0 * speed_)) +
           (frame >= device_stop_frame_ ? device_stop_ns_ : 0);
  }
  // The most and the fewest frames queued at a pull while sounding.
  std::uint64_t most_queued() const { return most_queued_; }
  std::uint64_t fewest_queued() const { return fewest_queued_; }
  // The largest change of the ratio from one push to the next.
  double largest_ratio_step() const { return largest_ratio_step_; }

  // pc::host_time: the simulation's clock.
  std::int64_t now_ns() override { return now_ns_; }
  void sleep_until(std::int64_t ns) override {
    ++waits_;
    run_device_until(ns);
  }
  std::int64_t voluntary_waits() override { return waits_; }

 private:
  void render(double seconds, const std::function<float(std::uint64_t)>* wave, bool ends) {
    const std::uint64_t end = next_sample_ + static_cast<std::uint64_t>(seconds * 48000);
    std::vector<float> samples(block);
    while (next_sample_ < end) {
      run_device_until(now_ns_ + render_period_ns);
      while (next_sample_ < end && pacer.due_ns_of_sample(next_sample_ + block) <= now_ns_) {
        const double before = feed.ratio();
        if (wave != nullptr) {
          for (std::size_t i = 0; i < block; ++i) samples[i] = (*wave)(next_sample_ + i);
          feed.write(next_sample_, samples, ends && next_sample_ + block >= end);
        } else {
          feed.silence(next_sample_, block);
        }
        largest_ratio_step_ = std::max(largest_ratio_step_, std::fabs(feed.ratio() - before));
        next_sample_ += block;
      }
      sounding_ = wave != nullptr;
    }
  }

  void run_device_until(std::int64_t until_ns) {
    for (;;) {
      const std::int64_t at = played_ns(periods_ * period_frames_);
      if (at > until_ns) break;
      now_ns_ = std::max(now_ns_, at);
      pull();
    }
    now_ns_ = std::max(now_ns_, until_ns);
  }

  void pull() {
    ++periods_;
    if (sounding_) {
      most_queued_ = std::max(most_queued_, queue.queued());
      fewest_queued_ = std::min(fewest_queued_, queue.queued());
    }
    const std::size_t from = heard_.size();
    heard_.resize(from + period_frames_);
    queue.pull(std::span<float>(heard_.data() + from, period_frames_));
  }

  double speed_;
  std::size_t period_frames_;
  std::int64_t now_ns_ = 1'000'000'000;
  std::int64_t waits_ = 0;
  std::uint64_t periods_ = 0;
  std::size_t device_stop_frame_ = std::numeric_limits<std::size_t>::max();
  std::int64_t device_stop_ns_ = 0;
  std::uint64_t next_sample_ = 0;
  bool sounding_ = false;
  std::uint64_t most_queued_ = 0;
  std::uint64_t fewest_queued_ = std::numeric_limits<std::uint64_t>::max();
  double largest_ratio_step_ = 0.0;
  std::vector<float> heard_;

 public:
  // After the clock's state, which the pacer reads at its construction.
  pc::real_time_pacer pacer{*this, 0};
  pc::sample_queue queue;
  pc::sound_feed feed{*this, pacer, queue};
};

}  // namespace testing_support
