#include "host/render_thread.h"

#include "host/blocked_signals.h"
#include "host/notes.h"

namespace host {

render_thread::render_thread(pc::host_time& time, const pc::real_time_pacer& pacer,
                             pc::speaker_pipeline& speaker, pc::sound_feed& feed,
                             sound_device& device, const std::atomic<std::int64_t>& last_pace_ns)
    : time_(time),
      pacer_(pacer),
      speaker_(speaker),
      feed_(feed),
      device_(device),
      last_pace_ns_(last_pace_ns) {}

// The thread keeps the mask of this one: it leaves the program's signals to
// the main thread. SIGFPE stays open, as a trap belongs to the thread that
// caused it.
bool render_thread::start(bool heard) {
  heard_ = heard;
  const blocked_signals blocked(asynchronous_signals());
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) == 0) {
    pthread_attr_setstacksize(&attributes, render_stack_bytes);
    running_ = pthread_create(&thread_, &attributes, run, this) == 0;
    pthread_attr_destroy(&attributes);
  }
  return running_;
}

void render_thread::stop() {
  if (!running_) return;
  ending_.store(true, std::memory_order_release);
  pthread_join(thread_, nullptr);
  running_ = false;
}

void* render_thread::run(void* self) {
  static_cast<render_thread*>(self)->loop();
  return nullptr;
}

void render_thread::loop() {
  while (!ending_.load(std::memory_order_acquire)) {
    time_.sleep_until(time_.now_ns() + render_period_ns);
    look_at_device(device_watch::during_run);
    const std::int64_t now = time_.now_ns();
    // Idle ports (a silence, the next block being read): the speaker holds
    // its state up to now, so its sound, the end of the last one above all,
    // reaches the device in time.
    if (now - last_pace_ns_.load(std::memory_order_relaxed) > pc::real_time_pacer::longest_lag_ns) {
      speaker_.render_idle(pacer_.cycles_at(now));
    } else {
      speaker_.render();
    }
  }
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
