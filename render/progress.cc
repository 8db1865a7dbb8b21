/*
 * Draws a one-line bar on standard error showing how far a file's handle has been read. Each
 * update decides for itself whether a bar is due, and both ways of erasing take `shown` back by an
 * atomic exchange, so a bar is wiped once, whichever comes first.
 */
#include "render/progress.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

#include "host/system_calls.h"

namespace render_progress {
namespace {

constexpr std::int64_t show_after_ns = 500'000'000;
constexpr std::int64_t redraw_every_ns = 100'000'000;
constexpr int width = 40;
constexpr char erasure[] = "\r\033[K";

// Whether a bar stands on the terminal now; the signal handler reads it.
std::atomic<bool> shown{false};

std::int64_t now_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void put(const std::string& text) {
  // A terminal that does not take the bar is no reason to stop the render.
  if (host::system_calls.write(STDERR_FILENO, text.data(), text.size()) < 0) return;
}

}  // namespace

bar::bar() : terminal_(host::system_calls.terminal(STDERR_FILENO) == 0), started_ns_(now_ns()) {}

void bar::update(const DOS_IO::DOS_FILE& file) {
  if (!terminal_ || !file.OPENED) return;
  const std::int64_t now = now_ns();
  // `drawn_ns_` starts at 0, so the first bar waits only for the start delay.
  if (now - started_ns_ < show_after_ns || now - drawn_ns_ < redraw_every_ns) return;
  struct stat status {};
  if (host::system_calls.fstat(file.HANDLE, &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size <= 0) {
    return;
  }
  // Seeking by 0 gives the reader's position without moving it.
  const off_t position = host::system_calls.lseek(file.HANDLE, 0, SEEK_CUR);
  if (position < 0) return;
  // The cap keeps `filled` within `width`, so the count of dots below cannot go negative.
  const double part =
      std::min(1.0, static_cast<double>(position) / static_cast<double>(status.st_size));
  // A third read gives 13.83, cut to 13 marks and 27 dots, beside " 33%".
  const int filled = static_cast<int>(part * width + 0.5);
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(part * 100));
  put(std::string("\rsonolist-render [") + std::string(static_cast<std::size_t>(filled), '#') +
      std::string(static_cast<std::size_t>(width - filled), '.') + "] " + percent);
  shown = true;
  drawn_ns_ = now;
}

void bar::erase() {
  if (shown.exchange(false)) put(erasure);
}

void erase_from_signal() {
  // Writes the constant array directly, since building a string could allocate inside the handler.
  if (shown.exchange(false) &&
      host::system_calls.write(STDERR_FILENO, erasure, sizeof erasure - 1) < 0) {
    return;
  }
}

}  // namespace render_progress
