// The speaker's sound on the host's audio device (SDL2, the default device,
// 48 kHz mono float32; SDL converts when the device differs).
//
// Sound plays a fixed latency after its emulated time: when a sound starts
// on an empty queue, silence first fills the queue up to the target, so
// sounds never come early or late relative to one another and silences keep
// their lengths. Without a device the run is the same, paced in real time,
// with one line on standard error at the first sound.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "pc/real_time_pacer.h"
#include "pc/sample_sink.h"

namespace host {

struct sdl_audio;

class sound_output final : public pc::sample_sink {
 public:
  static constexpr std::int64_t latency_ns = 40'000'000;

  // `clock` tells when each sample is due.
  explicit sound_output(const pc::real_time_pacer& clock);
  ~sound_output() override;
  sound_output(const sound_output&) = delete;
  sound_output& operator=(const sound_output&) = delete;

  // At the first sound, before anything is written: opens the default
  // device, or says in one line on standard error that there is none.
  void open();
  bool has_device() const { return device_ != 0; }

  // The render side.
  void write(std::uint64_t first, std::span<const float> samples, bool settled) override;
  void silence(std::uint64_t first, std::uint64_t count) override;

  // After the render side's last write: waits until the queue has played
  // out, then closes the device.
  void drain() noexcept;
  // From any thread or a signal handler: silence from now on.
  void stop() noexcept { stopped_.store(true, std::memory_order_relaxed); }

  // How often the queue ran empty while the speaker was sounding.
  std::uint64_t underruns() const noexcept { return underruns_.load(std::memory_order_relaxed); }
  // Samples dropped because they came later than their due time.
  std::uint64_t late_samples() const noexcept { return late_samples_; }

 private:
  static constexpr std::uint64_t capacity = std::uint64_t{1} << 16;

  void report_no_device(const char* reason);
  void close_device() noexcept;
  std::int64_t frames_until(std::int64_t ns) const;
  bool queue_is_dry() const;
  void start_on_dry_queue(std::uint64_t first, std::span<const float>& samples);
  std::uint64_t excess_frames() const;
  std::uint64_t samples_to_leave_out(std::uint64_t count) const;
  void append(std::span<const float> samples, bool settled);
  void append_silence(std::uint64_t count);
  void write_without_device(std::uint64_t first, std::span<const float> samples, bool settled);

  static void fill(void* self, std::uint8_t* stream, int length) noexcept;
  void consume(float* out, std::size_t count) noexcept;
  void decay(float* out, std::size_t count) noexcept;

  const pc::real_time_pacer& clock_;
  const sdl_audio* sdl_ = nullptr;
  bool opened_ = false;
  std::uint32_t device_ = 0;
  int device_buffer_frames_ = 0;
  std::atomic<bool> stopped_{false};
  std::atomic<std::uint64_t> underruns_{0};
  std::uint64_t late_samples_ = 0;

  // The queue: written by the render side, read by the device's thread. The
  // count written carries, in its lowest bit, whether the last write ended
  // settled; `lead_` frames of continuing decay come before what follows.
  std::unique_ptr<float[]> ring_;
  alignas(64) std::atomic<std::uint64_t> written_{1};
  alignas(64) std::atomic<std::uint64_t> read_{0};
  std::atomic<std::uint64_t> lead_{0};
  // The device thread's own state.
  float tail_ = 0.0f;
  bool starving_ = false;

  // Without a device: when the queue would have played out.
  std::int64_t queue_end_ns_ = 0;
  bool last_settled_ = true;
};

}  // namespace host
