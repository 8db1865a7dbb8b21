/*
 * Times, draws and wipes a one-line bar on standard error, and writes whole texts to the standard
 * streams. A caller asks due() before show(); the atomic `shown` then records that a bar stands,
 * and whichever of erase() and the signal handler first swaps it back to false does the wiping.
 */
#include "host/progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/system_calls.h"

namespace host {
namespace {

constexpr std::int64_t show_after_ns = 500'000'000;
constexpr std::int64_t redraw_every_ns = 100'000'000;
constexpr int width = 40;
// Back to the first column, then clear to the end of the line.
constexpr char erasure[] = "\r\033[K";

// Whether a bar stands on the terminal now; the signal handler reads it.
std::atomic<bool> shown{false};

void put(const std::string& text) {
  // A terminal that does not take the bar is no reason to stop the render.
  if (system_calls.write(STDERR_FILENO, text.data(), text.size()) < 0) return;
}

}  // namespace

progress_bar::progress_bar(pc::host_time& time)
    : time_(time),
      terminal_(system_calls.terminal(STDERR_FILENO) == 0),
      started_ns_(time.now_ns()) {}

bool progress_bar::due() {
  if (!terminal_) return false;
  const std::int64_t now = time_.now_ns();
  // drawn_ns_ is 0 before the first bar, so on the monotonic clock only the half second delays
  // that one.
  return now - started_ns_ >= show_after_ns && now - drawn_ns_ >= redraw_every_ns;
}

void progress_bar::show(double part_done) {
  if (!terminal_) return;
  const double part = std::clamp(part_done, 0.0, 1.0);
  // Cells are rounded but the percentage is cut: 0.996 fills all 40 cells and reads 99%, so 100%
  // appears only at the full value.
  const int filled = static_cast<int>(part * width + 0.5);
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(part * 100));
  put(std::string("\rsonolist-render [") + std::string(static_cast<std::size_t>(filled), '#') +
      std::string(static_cast<std::size_t>(width - filled), '.') + "] " + percent);
  shown = true;
  drawn_ns_ = time_.now_ns();
}

void progress_bar::erase() {
  if (shown.exchange(false)) put(erasure);
}

void progress_bar::erase_from_signal() {
  // Calls write() on the constant array, because put() takes a std::string, which may allocate.
  // The closing zero is left out.
  if (shown.exchange(false) && system_calls.write(STDERR_FILENO, erasure, sizeof erasure - 1) < 0) {
    return;
  }
}

std::string standard_streams::write(pc::standard_stream to, std::string_view text) {
  const int descriptor = to == pc::standard_stream::output ? STDOUT_FILENO : STDERR_FILENO;
  while (!text.empty()) {
    const ssize_t moved = system_calls.write(descriptor, text.data(), text.size());
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) return std::strerror(errno);
    text.remove_prefix(static_cast<std::size_t>(moved));
  }
  // An empty result means the whole text was written; a failure returns the system's message
  // instead.
  return {};
}

}  // namespace host
