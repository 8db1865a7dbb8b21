#include "host/render_thread.h"

#include <algorithm>

#include "host/blocked_signals.h"
#include "host/notes.h"
#include "pc/speaker_renderer.h"

namespace host {

render_thread::render_thread(pc::host_time& time, alarm& wake_up, const pc::real_time_pacer& pacer,
                             pc::speaker_pipeline& speaker, pc::sound_feed& feed,
                             sound_device& device)
    : time_(time),
      wake_up_(wake_up),
      pacer_(pacer),
      speaker_(speaker),
      feed_(feed),
      device_(device) {}

// The thread keeps the mask of this one: it leaves the program's signals to
// the main thread. SIGFPE stays open, as a trap belongs to the thread that
// caused it.
bool render_thread::start(bool heard) {
  heard_ = heard;
  if (!wake_up_.open()) return false;
  const blocked_signals blocked(asynchronous_signals());
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) == 0) {
    pthread_attr_setstacksize(&attributes, render_stack_bytes);
    running_ = pthread_create(&thread_, &attributes, run, this) == 0;
    pthread_attr_destroy(&attributes);
  }
  if (!running_) wake_up_.close();
  return running_;
}

void render_thread::stop() {
  if (!running_) return;
  ending_.store(true, std::memory_order_release);
  wake_up_.set(time_.now_ns());
  pthread_join(thread_, nullptr);
  running_ = false;
  wake_up_.close();
}

void* render_thread::run(void* self) {
  static_cast<render_thread*>(self)->loop();
  return nullptr;
}

void render_thread::loop() {
  wake_up_.set(time_.now_ns() + render_period_ns);
  while (!ending_.load(std::memory_order_acquire)) {
    // Not to be had: the thread wakes a period from now as it is.
    if (!wake_up_.wait()) time_.sleep_until(time_.now_ns() + render_period_ns);
    if (!ending_.load(std::memory_order_acquire)) render_turn(false);
  }
}

void render_thread::render_before_port_sleep() {
  if (running_) render_turn(true);
}

void render_thread::render_turn(bool port_side) {
  if (turn_.test_and_set(std::memory_order_acquire)) return;
  look_at_device(device_watch::during_run);
  const std::int64_t now = time_.now_ns();
  pc::speaker_renderer::warm();
  // Idle ports (a silence, the next block being read): the speaker holds
  // its state up to now, or up to where a port side that is late will go on
  // from, so its sound, the end of the last one above all, reaches the
  // device in time. The port side is not idle.
  const std::uint64_t pending =
      !port_side && now - pacer_.last_pace_ns() > pc::real_time_pacer::longest_lag_ns
          ? speaker_.render_idle(pacer_.cycles_at(pacer_.idle_until(now)))
          : speaker_.render();
  // Emulated time runs ahead of the host's: what it has rendered is due
  // later, and the next render can wait a period past that, never less
  // than a period from now.
  const std::int64_t first_due = pacer_.due_ns_of_sample(pending);
  wake_up_.set(std::clamp(first_due, now, now + pc::real_time_pacer::ahead_limit_ns) +
               render_period_ns);
  turn_.clear(std::memory_order_release);
}

// A device whose server went away takes no more samples: the feed takes
// them from here on, so the run keeps its timing, and the user hears why.
// A server that comes back is not reopened: an open may take up to its
// patience, which would move the report's timing.
void render_thread::look_at_device(device_watch when) {
  if (heard_ && device_.lost()) {
    heard_ = false;
    device_.wait_for_fill();
    feed_.play_unheard();
    notes::hand_over("sonolist: audio device lost, playing on without sound");
    return;
  }
  // Cuts for a clock far off, said if the device still plays half a second
  // later: a device that stalls before it is lost is no such news.
  // A run that also fell behind (an underrun, a stall) is under load, which
  // can look like a slow clock: the note at the end says it all then.
  if (!heard_ || clock_noted_ || !feed_.clock_out_of_range() || feed_.behind_frames() > 0) return;
  const std::int64_t now = time_.now_ns();
  if (clock_off_since_ns_ == 0) clock_off_since_ns_ = now;
  if (when == device_watch::during_run && now - clock_off_since_ns_ < pc::ns_per_second / 2) return;
  clock_noted_ = true;
  notes::hand_over(
      "sonolist: the audio device's clock is more than 0.5% off the host's; samples are left "
      "out or repeated to keep time");
}

}  // namespace host
