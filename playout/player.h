// The PC of a real run: the emulated PC renders ahead of the listener, as
// sonolist-render renders it, into the stream the audio device plays; the
// device's count of frames is the timeline. The port side (the program's
// own thread) renders at its service points, sleeps while the stream holds
// more than it may run ahead, and holds the report's text until the sound
// reaches it. A stalled server or a render side that falls behind pauses
// the sound and the report together; nothing is dropped. Without a device,
// or once it is lost, the host's clock keeps the time.
//
// Pure logic: the host gives the time, the waits, the key test, standard
// output and the device.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "pc/emulated_pc.h"
#include "pc/sample_sink.h"
#include "pc/speaker_model.h"
#include "pc/speaker_pipeline.h"
#include "playout/listing.h"
#include "playout/stream_ring.h"
#include "speaker/clock.h"
#include "speaker/ports.h"

namespace playout {

// What the player asks of its host.
class host {
 public:
  virtual ~host() = default;
  // Nanoseconds on a clock that never runs backwards.
  virtual std::int64_t now_ns() = 0;
  // Returns at `ns`; safe in a signal handler.
  virtual void sleep_until(std::int64_t ns) = 0;
  // Returns at `ns` at the latest, or earlier once a key may be waiting.
  virtual void wait_until(std::int64_t ns) = 0;
  // Whether a key press waits, as the program's own key test says.
  virtual bool key_waiting() = 0;
  // Writes the report's bytes to standard output; false on a write error.
  virtual bool write_output(std::span<const char> bytes) = 0;
  // A line for the user on standard error.
  virtual void note(std::string_view text) = 0;
  // Called at each of the port side's looks at the time (notes from other
  // threads, say).
  virtual void look() {}
};

// The audio device as the player uses it.
class device {
 public:
  virtual ~device() = default;
  // Opens the device, playing from `ring`; false, with one note, when none.
  virtual bool open(stream_ring& ring) = 0;
  // The device stopped playing of its own accord (its server is gone).
  virtual bool lost() = 0;
  // From a frame handed out at a pull to its being heard: the device's own
  // buffer and what its server holds.
  virtual std::int64_t delay_ns() const = 0;
  // The frames the device takes at a pull, as it asked for them.
  virtual std::size_t period_frames() const = 0;
  virtual void close() = 0;
};

class player final : private pc::emulated_pc::host_link {
 public:
  // How far the render runs ahead of the listener with a device: a second,
  // which covers any hiccup of the render side a busy machine gives (a
  // rendered second costs some 10 ms), and which a key drops in a moment.
  static constexpr std::int64_t ahead_ns = 1'000'000'000;
  // The render side sleeps until the stream holds this much: a wake-up a
  // quarter of a second.
  static constexpr std::int64_t refill_ns = 750'000'000;
  // Without a device emulated time runs at most this far ahead of the host.
  static constexpr std::int64_t host_ahead_ns = 24'000'000;
  // The device is looked at (lost or not) this often while the port side waits.
  static constexpr std::int64_t device_look_ns = 100'000'000;
  // A device that has taken nothing for this long counts as lost.
  static constexpr std::int64_t silent_device_ns = 5'000'000'000;

  player(host& host, device& device, pc::speaker_model::kind speaker);
  ~player() override;
  player(const player&) = delete;
  player& operator=(const player&) = delete;

  pc::ports& ports() { return pc_; }
  // The clock a silence waits on, in emulated time: a silence waited out in
  // full lasts exactly as long as in the render.
  pc::clock& clock() { return clock_; }
  const pc::emulated_pc& emulation() const { return pc_; }
  const stream_ring& ring() const { return ring_; }

  // A block is being read from the file: a silence that was running ended.
  // Without a device the report so far is written first, as a read may wait.
  void block_read();
  // The report's text, held until the sound reaches this point; false once
  // a write to standard output has failed (nothing more is written then).
  bool say(std::span<const char> text);
  bool output_failed() const { return output_failed_; }
  bool heard() const { return mode_ == mode::device; }

  // The end of the run: the stream plays to its end and the sound comes to
  // rest before the device closes, the report's last lines as they are heard.
  void end();
  // A break: what the device has not taken fades out at once. Safe in a
  // signal handler.
  void end_at_once() noexcept;

 private:
  enum class mode : std::uint8_t { host_clock, device };

  // Between the renderer and the ring: the speaker model, the start at the
  // first speaker edge, the silences marked.
  class stream_sink final : public pc::sample_sink {
   public:
    stream_sink(player& owner, pc::speaker_model::kind speaker) : owner_(owner), model_(speaker) {}
    void write(std::uint64_t first, std::span<const float> samples, bool settled) override;
    void silence(std::uint64_t first, std::uint64_t count) override;
    void start_at(std::uint64_t place) { start_ = place; }
    void silence_from(std::uint64_t place);
    void silence_until(std::uint64_t place);
    // The model has come to exact rest.
    bool resting() const { return resting_; }
    // The place after the last sample loud enough to hear.
    std::uint64_t loud_end() const { return loud_end_; }

   private:
    struct range {
      std::uint64_t from = 0;
      std::uint64_t until = 0;
    };
    void take(std::uint64_t first, std::span<const float> samples);
    bool in_silence(std::uint64_t place, std::uint64_t& run_end);

    player& owner_;
    pc::speaker_model model_;
    std::uint64_t start_ = ~std::uint64_t{0};
    std::vector<float> scratch_;
    std::vector<range> silences_;
    std::uint64_t loud_end_ = 0;
    bool resting_ = true;
  };

  // The clock a silence waits on: an emulated time of its own that only its
  // waits move; each wait moves the emulated PC on by the cycles of a
  // silence of the time waited since the silence began.
  class silence_clock final : public pc::clock {
   public:
    explicit silence_clock(player& owner) : owner_(owner) {}
    void block_read();
    pc::clock_time now() override;
    void sleep_until(pc::clock_time time) override;

   private:
    player& owner_;
    std::int64_t now_ns_ = 0;
    std::int64_t start_ns_ = 0;
    std::uint64_t start_cycles_ = 0;
    bool anchored_ = false;
  };

  std::uint64_t pace(std::uint64_t cycles) override;
  void sound_starts(std::uint64_t cycles) override;

  std::uint64_t place_now() const;
  // The place after the last sample heard at `now`.
  std::uint64_t heard_end(std::int64_t now) const;
  // When `place` will have been heard, as far as is known now.
  std::int64_t heard_at(std::uint64_t place, std::int64_t now) const;
  // Releases the text heard by now, looks at the device and the key.
  void look(std::int64_t now);
  // Waits until `until` at the latest, for the device, the text or a key.
  void wait(std::int64_t now, std::int64_t until);
  void lose_device(std::int64_t now);
  void to_host_clock(std::int64_t at_ns, std::uint64_t place);
  void push(std::span<const float> samples, bool in_silence);
  void push_zeros(std::uint64_t count, bool in_silence);

  host& host_;
  device& device_;
  stream_ring ring_;
  listing listing_;
  stream_sink sink_;
  pc::speaker_pipeline speaker_;
  pc::emulated_pc pc_;
  silence_clock clock_{*this};

  mode mode_ = mode::host_clock;
  bool sounded_ = false;
  bool key_seen_ = false;
  bool output_failed_ = false;
  bool ending_ = false;
  // The host clock's time line: `origin_place_` is heard at `origin_ns_`.
  std::int64_t origin_ns_ = 0;
  std::uint64_t origin_place_ = 0;
  std::int64_t delay_frames_ = 0;
  std::int64_t period_frames_ = 0;
  std::int64_t next_device_look_ns_ = 0;
};

// A silence of `duration_4096ths` in cycles of the emulated timer, rounded
// to the nearest; none when it is not positive.
std::uint64_t silence_cycles(std::int32_t duration_4096ths);

}  // namespace playout
