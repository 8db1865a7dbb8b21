#include "host/notes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <string>

namespace host::notes {
namespace {

// The last byte on standard output; 0 until the first.
std::atomic<unsigned char> last_output_byte{0};

bool same_terminal() {
  struct stat output {};
  struct stat error {};
  if (::fstat(STDOUT_FILENO, &output) != 0 || ::fstat(STDERR_FILENO, &error) != 0) return false;
  return S_ISCHR(output.st_mode) && S_ISCHR(error.st_mode) && output.st_rdev == error.st_rdev &&
         ::isatty(STDERR_FILENO) == 1;
}

void write_whole(const std::string& line) {
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t moved = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) return;
    done += static_cast<std::size_t>(moved);
  }
}

// A handed-over note waits in a slot: free, being filled, or ready.
struct slot {
  enum : int { free, filling, ready };
  std::atomic<int> state{free};
  std::array<char, 240> text{};
  std::size_t length = 0;
};
std::array<slot, 4> slots;
std::atomic<bool> any_handed{false};

}  // namespace

void write(std::string_view text) {
  const unsigned char last = last_output_byte.load(std::memory_order_relaxed);
  const bool mid_line = last != 0 && last != '\n' && same_terminal();
  std::string line;
  line.reserve(text.size() + 4);
  if (mid_line) line += "\r\n";
  line += text;
  line += mid_line ? "\r\n" : "\n";
  write_whole(line);
}

void hand_over(std::string_view text) noexcept {
  for (slot& place : slots) {
    int expected = slot::free;
    if (!place.state.compare_exchange_strong(expected, slot::filling)) continue;
    place.length = std::min(text.size(), place.text.size());
    std::copy_n(text.data(), place.length, place.text.data());
    place.state.store(slot::ready, std::memory_order_release);
    any_handed.store(true, std::memory_order_release);
    return;
  }
}

void write_handed() {
  if (!any_handed.exchange(false, std::memory_order_acquire)) return;
  for (slot& place : slots) {
    if (place.state.load(std::memory_order_acquire) != slot::ready) continue;
    write(std::string_view(place.text.data(), place.length));
    place.state.store(slot::free, std::memory_order_release);
  }
}

void standard_output_wrote(const void* bytes, std::size_t count) noexcept {
  if (count > 0) {
    last_output_byte.store(static_cast<const unsigned char*>(bytes)[count - 1],
                           std::memory_order_relaxed);
  }
}

}  // namespace host::notes
