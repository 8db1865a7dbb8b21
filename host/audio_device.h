// The host's audio device (SDL2, the default device, 48 kHz mono float32; SDL
// converts when the device differs), playing from the sample queue on SDL's
// own thread.
//
// The open runs on a thread of its own and is waited for a bounded time: a
// sound server that never answers (a server with no output) must not hold
// the run, and the main thread keeps taking its signals meanwhile.
#pragma once

#include <cstdint>
#include <memory>

#include "host/sound_device.h"
#include "pc/rate_control.h"
#include "pc/sample_queue.h"

namespace host {

struct sdl_audio;

class audio_device final : public sound_device {
 public:
  // The device's period: SDL takes this many frames at a time (20 ms). A
  // period of 5 ms drops out on sound servers under load; with the queue's
  // 40 ms a sample reaches the server at most 60 ms after its emulated time.
  static constexpr int period_frames = 960;
  // SDL's native PipeWire driver fills one period per graph cycle, whatever
  // the cycle asks: a period shorter than the graph's quantum loses the
  // difference every cycle. This one (50 ms) covers the largest quantum a
  // graph is forced to, 2048 frames at 44.1 kHz (2229 frames of 48 kHz).
  static constexpr int pipewire_period_frames = 2400;
  // The latency that driver's stream asks of the graph (PIPEWIRE_LATENCY,
  // unless the user set it), which sets the graph's quantum while nothing
  // asks for less: 40 ms, a quantum of 1024 frames. SDL would ask for the
  // period, and the graph would follow it to 2048 frames, where after a
  // stall the fill cannot tell a period's backlog from the driver's
  // unevenness and the silence after it comes out up to a period long; at
  // 20 ms (512 frames) a busy machine drops whole cycles, for PipeWire's own
  // player as much as for this one.
  static constexpr const char* pipewire_latency = "1920/48000";
  // The queue's target on that driver: the device takes a whole period at
  // once, and the render side refills it on its own tick.
  static constexpr std::int64_t pipewire_target_ns = 70'000'000;
  // What a sound server is asked to hold (PULSE_LATENCY_MSEC, unless the
  // user set it): a 5 ms buffer drops out under load, and so does 40 ms
  // through PipeWire's PulseAudio server; 60 ms does not.
  static constexpr int server_latency_ms = 60;
  // The longest the run waits for the device to open.
  static constexpr std::int64_t open_patience_ns = 1'000'000'000;
  // The longest the run waits for the device to close.
  static constexpr std::int64_t close_patience_ns = 1'000'000'000;

  audio_device() = default;
  ~audio_device() override { close(); }
  audio_device(const audio_device&) = delete;
  audio_device& operator=(const audio_device&) = delete;

  // Opens the default device and starts it playing from `queue`; or says in
  // one note that there is none, and gives false. Waits open_patience_ns at
  // most; a device that opens later is closed unheard.
  bool open(pc::sample_queue& queue) override;
  bool is_open() const override { return device_ != 0; }
  // The device stopped playing of its own accord: its server went away.
  // Any thread.
  bool lost() const noexcept override;
  // Returns once a fill of the device that runs now is over. Once the device
  // is lost, none follows.
  void wait_for_fill() noexcept override;
  // How long the last sample the device took still takes to be heard: its
  // own buffer and what the server holds. Safe in a signal handler.
  std::int64_t held_ns() const noexcept override { return held_ns_; }
  // How far ahead of its place the queue is to hold each sound for this
  // device (see rate_control.h): the driver's own target, or more for a
  // device whose pulls have been seen to spread beyond it (a sound server
  // that takes whole graph cycles of 1024 frames or more at once). Any
  // thread.
  std::int64_t queue_target_ns() const noexcept override;
  // Whether that target follows the device's pulls, so that they are worth
  // watching before the first sound.
  bool follows_spread() const noexcept override { return follows_spread_; }
  // How many frames more the device may take at one time than at another:
  // on SDL's PipeWire driver a period a graph cycle while the stream has
  // room, which runs ahead of the graph by up to a period and then skips a
  // cycle.
  std::size_t uneven_frames() const noexcept override { return uneven_frames_; }
  // Closes the device; a close that does not return within
  // close_patience_ns is left to itself, and the program then ends without
  // its static destructors.
  void close() noexcept override;

  // The one line on standard error that says the run goes on without sound.
  static void say_none(const char* reason) noexcept;

 private:
  // What the device's thread plays from, and where it records its pulls.
  struct playing {
    pc::sample_queue* queue = nullptr;
    pc::pull_spread spread;
  };

  static void fill(void* device, std::uint8_t* stream, int length) noexcept;

  playing playing_;
  const sdl_audio* sdl_ = nullptr;
  std::uint32_t device_ = 0;
  std::int64_t held_ns_ = 0;
  std::int64_t target_ns_ = pc::queue_target_ns;
  std::size_t uneven_frames_ = 0;
  // On SDL's PipeWire driver the target already covers its long periods.
  bool follows_spread_ = false;
};

}  // namespace host
