// The audio device as a real run uses it: it plays from the sample queue on a
// thread of its own, may be lost while it plays, and holds what it took for
// a while before that is heard. host::audio_device is the run's; the tests
// play one on fake time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/sample_queue.h"

namespace host {

class sound_device {
 public:
  virtual ~sound_device() = default;

  // Starts playing from `queue`; false, with one note, when there is none.
  virtual bool open(pc::sample_queue& queue) = 0;
  virtual bool is_open() const = 0;
  // It stopped playing of its own accord. Any thread.
  virtual bool lost() const noexcept = 0;
  // Returns once a fill that runs now is over.
  virtual void wait_for_fill() noexcept = 0;
  // How long the last sample taken still takes to be heard. Safe in a
  // signal handler.
  virtual std::int64_t held_ns() const noexcept = 0;
  // The queue's target and the unevenness of the takes (see sound_feed.h).
  virtual std::int64_t queue_target_ns() const noexcept = 0;
  virtual std::size_t uneven_frames() const noexcept = 0;
  // Whether the target follows how unevenly the device takes its frames, so
  // that its takes are worth watching before the first sound.
  virtual bool follows_spread() const noexcept = 0;
  virtual void close() noexcept = 0;
};

}  // namespace host
