#include "host/real_time_pc.h"

#include "host/blocked_signals.h"
#include "pc/speaker_renderer.h"

namespace host {

real_time_pc::real_time_pc()
    : pacer_(time_, pc::emulated_pc::first_cycle),
      feed_(time_, pacer_, queue_),
      speaker_(feed_, pc::emulated_pc::first_cycle),
      pc_(speaker_, pc::emulated_pc::rendering::elsewhere, this) {}

real_time_pc::~real_time_pc() {
  stop_renderer();
}

void real_time_pc::stop_renderer() {
  if (!renderer_running_) return;
  ending_.store(true, std::memory_order_release);
  pthread_join(renderer_, nullptr);
  renderer_running_ = false;
}

std::uint64_t real_time_pc::pace(std::uint64_t cycles) {
  const std::uint64_t go_on = pacer_.pace(cycles);
  last_pace_ns_.store(pacer_.last_pace_ns(), std::memory_order_relaxed);
  return go_on;
}

void real_time_pc::sound_starts(std::uint64_t cycles) {
  sounded_ = true;
  pc::speaker_renderer::prepare();
  const bool heard = device_.open(queue_);
  if (!heard) feed_.play_unheard();
  // Opening the device takes host time that emulated time knows nothing of;
  // the sound starts from here.
  pacer_.align(cycles);
  last_pace_ns_.store(time_.now_ns(), std::memory_order_relaxed);
  if (start_renderer()) return;
  // No thread to render on (no memory for its stack, or too many threads):
  // the run goes on without sound, the port side rendering for the feed.
  if (heard) {
    device_.close();
    audio_device::say_none("the render thread cannot be started");
    feed_.play_unheard();
  }
  pc_.render_on_port_side();
}

// The render thread starts with the signal mask of this thread: it is to
// leave the program's signals to the main thread. SIGFPE stays open, as a
// trap belongs to the thread that caused it.
bool real_time_pc::start_renderer() {
  const blocked_signals blocked(asynchronous_signals());
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, render_stack_bytes);
  renderer_running_ = pthread_create(&renderer_, &attributes, run_renderer, this) == 0;
  pthread_attr_destroy(&attributes);
  return renderer_running_;
}

void* real_time_pc::run_renderer(void* self) {
  static_cast<real_time_pc*>(self)->render_loop();
  return nullptr;
}

void real_time_pc::render_loop() {
  while (!ending_.load(std::memory_order_acquire)) {
    time_.sleep_until(time_.now_ns() + render_period_ns);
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

void real_time_pc::end_sound(runtime::exit_kind how) noexcept {
  if (how == runtime::exit_kind::break_request) {
    queue_.stop();
    return;
  }
  if (!sounded_) return;
  stop_renderer();
  // This thread is the render side from here on.
  pc_.publish();
  speaker_.finish();
  feed_.drain();
  if (!device_.is_open()) return;
  // The device has taken the last samples but still has its own buffer to play.
  time_.sleep_until(time_.now_ns() + 2 * device_.buffer_ns());
  device_.close();
}

namespace {

real_time_pc* installed = nullptr;

void end_installed_sound(runtime::exit_kind how) noexcept {
  if (installed != nullptr) installed->end_sound(how);
}

}  // namespace

pc::ports& install_real_time_pc() {
  static real_time_pc instance;
  installed = &instance;
  pc::install(instance.ports());
  runtime::register_exit_action(end_installed_sound);
  return instance.ports();
}

}  // namespace host
