#include "host/real_time_pc.h"

#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "host/host_dos.h"
#include "host/notes.h"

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

// Whether a key can arrive on standard input during the run: a terminal, a
// pipe or a socket. A file's input is there from the start or never.
bool input_can_arrive() {
  struct stat status {};
  if (::fstat(STDIN_FILENO, &status) != 0) return false;
  if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) return true;
  return S_ISCHR(status.st_mode) && ::isatty(STDIN_FILENO) == 1;
}

timespec timespec_of(std::int64_t ns) {
  return {.tv_sec = static_cast<time_t>(ns / 1'000'000'000),
          .tv_nsec = static_cast<long>(ns % 1'000'000'000)};
}

}  // namespace

real_time_pc::real_time_pc(playout::device& device)
    : device_(device),
      player_(*this, device_, speaker_from_environment()),
      input_to_watch_(input_can_arrive()) {}

std::int64_t real_time_pc::now_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void real_time_pc::sleep_until(std::int64_t ns) {
  const timespec until = timespec_of(ns);
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

void real_time_pc::wait_until(std::int64_t ns) {
  if (!input_to_watch_) {
    sleep_until(ns);
    return;
  }
  const std::int64_t left = ns - now_ns();
  if (left <= 0) return;
  pollfd input{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
  const timespec timeout = timespec_of(left);
  const int polled = ::ppoll(&input, 1, &timeout, nullptr);
  // A byte that waits stays unread; an input that ended or failed has no
  // more keys to give: either way it is not waited on again.
  if (polled > 0) input_to_watch_ = false;
}

bool real_time_pc::key_waiting() {
  return input_waiting(STDIN_FILENO);
}

bool real_time_pc::write_output(std::span<const char> bytes) {
  const auto count = static_cast<std::uint16_t>(bytes.size());
  const dos::reply answer = write_to(dos::standard_output, bytes.data(), count);
  return !answer.carry && answer.ax == count;
}

void real_time_pc::note(std::string_view text) {
  notes::write(text);
}

void real_time_pc::look() {
  notes::write_handed();
}

void real_time_pc::end_sound(runtime::exit_kind how) noexcept {
  if (how == runtime::exit_kind::break_request) {
    player_.end_at_once();
    notes::end_line();
    return;
  }
  player_.end();
  say_paused();
  notes::end_line();
}

// Once, at the end: how long the sound waited in all for a device that
// stopped taking samples or for a render side that fell behind.
void real_time_pc::say_paused() {
  const playout::stream_ring& ring = player_.ring();
  const std::int64_t ms =
      (static_cast<std::int64_t>(ring.held_frames()) * 1000 + playout::frames_per_second / 2) /
          playout::frames_per_second +
      (ring.stalled_ns() + 500'000) / 1'000'000;
  if (ms <= 0) return;
  char number[24];
  const auto printed = std::to_chars(number, number + sizeof number, ms);
  notes::write("sonolist: the sound paused for ",
               std::string_view(number, static_cast<std::size_t>(printed.ptr - number)),
               " ms in all, as the audio device or the render fell behind; nothing was left out");
}

namespace {

real_time_pc* installed = nullptr;

void end_installed_sound(runtime::exit_kind how) noexcept {
  if (installed != nullptr) installed->end_sound(how);
}

}  // namespace

real_time_pc* installed_real_time_pc() noexcept {
  return installed;
}

real_time_pc& install_real_time_pc() {
  static audio_device device;
  static real_time_pc instance(device);
  installed = &instance;
  pc::install(instance.ports());
  pc::install(instance.clock());
  runtime::register_exit_action(end_installed_sound);
  return instance;
}

}  // namespace host
