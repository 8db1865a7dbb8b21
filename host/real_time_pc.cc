#include "host/real_time_pc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "host/audio_device.h"
#include "host/monotonic_clock.h"
#include "host/notes.h"
#include "host/render_thread.h"
#include "pc/resampler.h"
#include "pc/speaker_renderer.h"

namespace host {
namespace {

// What the listener hears: SONOLIST_SPEAKER, or the default model.
pc::speaker_model::kind speaker_from_environment() {
  const char* setting = std::getenv("SONOLIST_SPEAKER");
  if (setting == nullptr) return pc::speaker_model::default_kind;
  if (const auto chosen = pc::speaker_model::parse(setting)) return *chosen;
  notes::write("sonolist: SONOLIST_SPEAKER=", setting, " is not small or flat; using small");
  return pc::speaker_model::default_kind;
}

// A break waits this long at most for the device to take its ramp.
constexpr std::int64_t ramp_patience_ns = 50'000'000;

}  // namespace

real_time_pc::real_time_pc(pc::host_time& time, sound_device& device, alarm& wake_up)
    : time_(time),
      pacer_(paced_time_, pc::emulated_pc::first_cycle),
      feed_(time_, pacer_, queue_),
      speaker_(feed_, pc::emulated_pc::first_cycle, &time_),
      pc_(speaker_, pc::emulated_pc::rendering::elsewhere, this),
      speaker_model_(speaker_from_environment()),
      device_(device),
      renderer_(time_, wake_up, pacer_, speaker_, feed_, device_) {
  // Everything the device hears passes the model, the lead-in, an underrun's
  // fill, the end's decay and the break's ramp among it.
  if (speaker_model_.model() != pc::speaker_model::kind::flat)
    queue_.set_post_filter(&speaker_model_);
}

real_time_pc::~real_time_pc() {
  renderer_.stop();
  // A device that was lost, or a run ended by a break, is still open here,
  // and its thread goes on taking from the queue until it is closed: it
  // closes before the queue goes.
  device_.close();
}

pc::clock_time real_time_pc::catching_up_clock::now() {
  notes::write_handed();
  if (!owner_.sounded_.load(std::memory_order_relaxed)) return {owner_.time_.now_ns()};
  const std::uint64_t cycles = owner_.pc_.cycles();
  owner_.pacer_.catch_up(cycles);
  const std::int64_t host = owner_.time_.now_ns();
  if (cycles != looked_at_cycles_) {
    looked_at_cycles_ = cycles;
    due_ns_ = owner_.pacer_.due_ns_of_cycle(cycles);
  }
  const bool late = due_ns_ <= host && host - due_ns_ <= pc::real_time_pacer::longest_lag_ns;
  at_ns_ = std::max(late ? due_ns_ : host, at_ns_);
  due_ns_ = no_due_ns;
  owner_.pacer_.port_side_at(at_ns_);
  return {at_ns_};
}

// The port side is at the wait's end once it wakes, however late: the
// render side leaves the time after it to the port side from the start.
void real_time_pc::catching_up_clock::sleep_until(pc::clock_time time) {
  const bool ahead = owner_.sounded_.load(std::memory_order_relaxed) && time.nanoseconds > at_ns_;
  if (ahead) owner_.pacer_.port_side_at(time.nanoseconds);
  owner_.time_.sleep_until(time.nanoseconds);
  if (ahead) due_ns_ = time.nanoseconds;
}

void real_time_pc::paced_time::sleep_until(std::int64_t ns) {
  owner_.renderer_.render_before_port_sleep();
  owner_.time_.sleep_until(ns);
}

std::uint64_t real_time_pc::pace(std::uint64_t cycles) {
  const std::uint64_t go_on = pacer_.pace(cycles);
  notes::write_handed();
  return go_on;
}

void real_time_pc::sound_starts(std::uint64_t cycles) {
  pc::speaker_renderer::prepare();
  pc::resampler::prepare();
  const bool heard = device_.open(queue_);
  if (heard) wait_for_device_start();
  feed_.suit_device(device_.queue_target_ns(), device_.uneven_frames());
  if (!heard) feed_.play_unheard();
  if (!renderer_.start(heard)) {
    // No thread to render on (no memory for its stack, or too many
    // threads): the port side renders as it goes, unheard. A device that
    // opened has said nothing: this is the run's one note.
    if (heard) {
      device_.close();
      notes::write(
          "sonolist: no audio device (the render thread cannot be started), playing on "
          "without sound");
      feed_.play_unheard();
    }
    pc_.render_at_service_points();
  }
  // Opening the device takes host time that emulated time knows nothing of;
  // the sound starts from here.
  pacer_.align(cycles);
  sounded_.store(true, std::memory_order_relaxed);
}

// A server may take its time over its first samples (a sink waking from
// suspend): the sound, and the report with it, waits for the device to take
// them, so that the first sound is heard whole and keeps its place. A device
// that takes nothing for longer than this is played to anyway: what it
// holds back then is a stall. Once it has started, its pulls are watched a
// little longer in the rest, where a longer lead-in for a server that takes
// large bursts costs nothing heard.
void real_time_pc::wait_for_device_start() {
  pc::start_watch watch;
  const std::int64_t give_up = time_.now_ns() + start_patience_ns;
  std::int64_t started_ns = -1;
  for (;;) {
    const std::int64_t now = time_.now_ns();
    if (now >= give_up || device_.lost()) return;
    if (started_ns < 0 && watch.started(now, queue_.pulled_frames())) started_ns = now;
    const std::int64_t watch_ns = device_.follows_spread() ? spread_watch_ns : 0;
    if (started_ns >= 0 && now - started_ns >= watch_ns) return;
    time_.sleep_until(now + 1'000'000);
  }
}

void real_time_pc::end_sound(runtime::exit_kind how) noexcept {
  if (how == runtime::exit_kind::break_request) {
    queue_.stop();
    // Without a device nothing is heard, so nothing needs ramping.
    if (!device_.is_open()) return;
    // The device ramps what it had not yet taken down to silence. A server
    // drops what it holds of a stream whose client is gone, so the run ends
    // once the ramp has reached the server and been played.
    const std::int64_t give_up = time_.now_ns() + ramp_patience_ns;
    while (!queue_.ramp_done() && time_.now_ns() < give_up)
      time_.sleep_until(time_.now_ns() + 1'000'000);
    if (queue_.ramp_done()) time_.sleep_until(time_.now_ns() + device_.held_ns());
    return;
  }
  // What ran ahead (the last milliseconds of the sound) is over on the
  // host's clock too before the run ends, with or without a device.
  if (sounded_.load(std::memory_order_relaxed)) pacer_.catch_up(pc_.cycles());
  if (!renderer_.running()) {
    notes::write_handed();
    return;
  }
  renderer_.stop();
  renderer_.look_at_device(device_watch::at_end);
  // This thread is the render side from here on.
  pc_.publish();
  speaker_.finish();
  // Until the queue has played and the speaker has come to rest.
  feed_.drain();
  notes::write_handed();
  if (!renderer_.heard()) return;
  say_fell_behind();
  // The device and its server still hold the last samples taken: the
  // stream closes once they are heard, so only silence is cut.
  time_.sleep_until(time_.now_ns() + device_.held_ns());
  device_.close();
}

// Once, at the end: how much sound the cuts and the device's underruns cost
// in all (a stall of the server, a machine too busy to render in time).
void real_time_pc::say_fell_behind() {
  std::uint64_t frames = feed_.behind_frames();
  if (frames == 0) return;
  if (!renderer_.clock_noted()) frames += feed_.clock_cut_frames();
  const std::uint64_t ms =
      std::max<std::uint64_t>(1, (frames * 1000 + pc::output_hz / 2) / pc::output_hz);
  char number[24];
  const int length =
      std::snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(ms));
  notes::write("sonolist: the audio device fell behind; ",
               std::string_view(number, static_cast<std::size_t>(std::max(0, length))),
               " ms of sound were dropped or filled to keep time");
}

namespace {

real_time_pc* installed = nullptr;

void end_installed_sound(runtime::exit_kind how) noexcept {
  if (installed != nullptr) installed->end_sound(how);
}

}  // namespace

real_time_pc& install_real_time_pc() {
  static monotonic_clock time;
  static audio_device device;
  static timer_alarm wake_up;
  static real_time_pc instance(time, device, wake_up);
  installed = &instance;
  pc::install(instance.ports());
  pc::install(instance.clock());
  runtime::register_exit_action(end_installed_sound);
  return instance;
}

}  // namespace host
