// The render side of a real run: it looks at the audio device (a lost device
// hands the stream to the feed; a clock far off is noted) and renders the
// speaker's edges into the feed, or the speaker's held state while the ports
// rest. The port side takes a turn before each of its sleeps, so that a run
// that plays wakes one thread, not two; the thread of its own wakes only
// when no turn has come within a render period of what was handed on last
// (idle ports, a port side that is held up).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "host/alarm.h"
#include "host/sound_device.h"
#include "pc/host_time.h"
#include "pc/real_time_pacer.h"
#include "pc/sound_feed.h"
#include "pc/speaker_pipeline.h"

namespace host {

// When the device is looked at: during the run, when a clock far off is said
// only once it has lasted half a second, or at the end, when it is said now.
enum class device_watch { during_run, at_end };

class render_thread {
 public:
  // The pacer says when the ports were last paced; the thread waits on
  // `wake_up`, which either side moves.
  render_thread(pc::host_time& time, alarm& wake_up, const pc::real_time_pacer& pacer,
                pc::speaker_pipeline& speaker, pc::sound_feed& feed, sound_device& device);
  ~render_thread() { stop(); }
  render_thread(const render_thread&) = delete;
  render_thread& operator=(const render_thread&) = delete;

  // Starts the thread, the device heard or not; false when no thread can be
  // had. The thread keeps the caller's signal mask.
  bool start(bool heard);
  // Ends and joins the thread: the caller is the render side from here on.
  void stop();
  bool running() const { return running_; }

  // From the port side, before it sleeps: a turn of the render side, unless
  // the thread is at it (or not running).
  void render_before_port_sleep();

  void look_at_device(device_watch when);
  // Whether the device is still heard (not lost), and whether the clock's
  // note has been said.
  bool heard() const { return heard_; }
  bool clock_noted() const { return clock_noted_; }

 private:
  // The render side looks at the pipeline a period after the due time of
  // the first sample it has not handed on, or a period from now if that is
  // later; the ports count as idle once no latch has come for the pacer's
  // longest lag.
  static constexpr std::int64_t render_period_ns = 12'000'000;
  // The render loop's frames are small; the default stack (RLIMIT_STACK, 8 MB
  // as a rule) is what fails first when the address space is short.
  static constexpr std::size_t render_stack_bytes = 256 * 1024;

  static void* run(void* self);
  void loop();
  // Renders what there is and sets the thread's next wake-up: once one side
  // at a time, the other side's turn is skipped.
  void render_turn(bool port_side);

  pc::host_time& time_;
  alarm& wake_up_;
  const pc::real_time_pacer& pacer_;
  pc::speaker_pipeline& speaker_;
  pc::sound_feed& feed_;
  sound_device& device_;
  pthread_t thread_{};
  bool running_ = false;
  std::atomic<bool> ending_{false};
  std::atomic_flag turn_;
  // The render side's own, whoever has the turn.
  bool heard_ = false;
  bool clock_noted_ = false;
  std::int64_t clock_off_since_ns_ = 0;
};

}  // namespace host
