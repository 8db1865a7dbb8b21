// The host's audio device (SDL2, the default device, 48 kHz mono float32; SDL
// converts when the device differs), playing the player's stream on SDL's
// own thread.
//
// The open runs on a thread of its own and is waited for a bounded time: a
// sound server that never answers (a server with no output) must not hold
// the run, and the main thread keeps taking its signals meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "playout/player.h"
#include "playout/stream_ring.h"

namespace host {

struct sdl_audio;

class audio_device final : public playout::device {
 public:
  // The device's period: SDL takes this many frames at a time (20 ms).
  static constexpr int period_frames_asked = 960;
  // SDL's native PipeWire driver fills one period per graph cycle, whatever
  // the cycle asks: a period shorter than the graph's quantum loses the
  // difference every cycle. This one (50 ms) covers the largest quantum a
  // graph is forced to, 2048 frames at 44.1 kHz.
  static constexpr int pipewire_period_frames = 2400;
  // The latency that driver's stream asks of the graph (PIPEWIRE_LATENCY,
  // unless the user set it), which sets the graph's quantum while nothing
  // asks for less: 40 ms, a quantum of 1024 frames.
  static constexpr const char* pipewire_latency = "1920/48000";
  // What a sound server is asked to hold (PULSE_LATENCY_MSEC, unless the
  // user set it).
  static constexpr int server_latency_ms = 60;
  // The longest the run waits for the device to open, and to close.
  static constexpr std::int64_t open_patience_ns = 1'000'000'000;
  static constexpr std::int64_t close_patience_ns = 1'000'000'000;
  // On SDL's PipeWire driver, which does not say that its server went away,
  // a device that has taken nothing for this long is asked whether its
  // server is still there.
  static constexpr std::int64_t pipewire_quiet_ns = 300'000'000;

  audio_device() = default;
  ~audio_device() override { close(); }
  audio_device(const audio_device&) = delete;
  audio_device& operator=(const audio_device&) = delete;

  // Opens the default device and starts it playing from `ring`; or says in
  // one note that there is none, and gives false. A device that fails to
  // connect is tried once more; each try waits open_patience_ns at most, and
  // a device that opens later is closed unheard.
  bool open(playout::stream_ring& ring) override;
  bool is_open() const { return device_ != 0; }
  // The device stopped playing of its own accord: its server went away.
  bool lost() override;
  std::int64_t delay_ns() const override { return delay_ns_; }
  std::size_t period_frames() const override { return period_frames_; }
  // Closes the device; a close that does not return within
  // close_patience_ns is left to itself, and the program then ends without
  // its static destructors.
  void close() noexcept override;

  // The one line on standard error that says the run goes on without sound.
  static void say_none(const char* reason) noexcept;

 private:
  struct playing {
    playout::stream_ring* ring = nullptr;
    std::atomic<std::int64_t> last_pull_ns{0};
  };

  static void fill(void* device, std::uint8_t* stream, int length) noexcept;

  playing playing_;
  const sdl_audio* sdl_ = nullptr;
  std::uint32_t device_ = 0;
  std::int64_t delay_ns_ = 0;
  std::size_t period_frames_ = period_frames_asked;
  bool pipewire_ = false;
};

}  // namespace host
