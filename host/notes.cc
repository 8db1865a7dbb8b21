#include "host/notes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>

namespace host::notes {
namespace {

// The last byte on standard output; 0 until the first.
std::atomic<unsigned char> last_output_byte{0};
// A note on the terminal that standard output shares is the last thing on
// it: its line is ended by what comes next.
std::atomic<bool> note_ends_terminal{false};

// Both must be character devices with the same device number, so output sent to a file or a pipe
// never counts.
bool same_terminal() {
  struct stat output {};
  struct stat error {};
  if (::fstat(STDOUT_FILENO, &output) != 0 || ::fstat(STDERR_FILENO, &error) != 0) return false;
  return S_ISCHR(output.st_mode) && S_ISCHR(error.st_mode) && output.st_rdev == error.st_rdev &&
         ::isatty(STDERR_FILENO) == 1;
}

void write_whole(const char* line, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t moved = ::write(STDERR_FILENO, line + done, size - done);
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

void write(std::string_view text, std::string_view more, std::string_view last) {
  const unsigned char output_ends = last_output_byte.load(std::memory_order_relaxed);
  const bool shared = same_terminal();
  const bool mid_line = shared && (note_ends_terminal.load(std::memory_order_relaxed) ||
                                   (output_ends != 0 && output_ends != '\n'));
  std::array<char, 512> line{};
  std::size_t size = 0;
  const auto append = [&](std::string_view piece, std::size_t room) {
    for (const char c : piece) {
      if (size >= room) return;
      line[size++] = (c == '\n' || c == '\r') ? ' ' : c;
    }
  };
  if (mid_line) {
    line[size++] = '\r';
    line[size++] = '\n';
  }
  // Room is kept for the line's end.
  const std::size_t room = line.size() - 2;
  append(text, room);
  append(more, room);
  append(last, room);
  // On a shared terminal the report's next piece, which starts with its
  // line break, ends the note's line, so no empty line follows it.
  if (!shared) line[size++] = '\n';
  write_whole(line.data(), size);
  if (shared) note_ends_terminal.store(true, std::memory_order_relaxed);
}

void end_line() noexcept {
  if (note_ends_terminal.exchange(false, std::memory_order_relaxed)) write_whole("\r\n", 2);
}

void hand_over(std::string_view text) noexcept {
  for (slot& place : slots) {
    int expected = slot::free;
    // Of two threads after the same free slot one wins the exchange, and the other goes on to the
    // next.
    if (!place.state.compare_exchange_strong(expected, slot::filling)) continue;
    place.length = std::min(text.size(), place.text.size());
    std::copy_n(text.data(), place.length, place.text.data());
    place.state.store(slot::ready, std::memory_order_release);
    any_handed.store(true, std::memory_order_release);
    return;
  }
}

void write_handed() {
  // The flag is cleared before the slots are read, so a note made ready during the loop sets it
  // again for the next call.
  if (!any_handed.exchange(false, std::memory_order_acquire)) return;
  for (slot& place : slots) {
    if (place.state.load(std::memory_order_acquire) != slot::ready) continue;
    write(std::string_view(place.text.data(), place.length));
    place.state.store(slot::free, std::memory_order_release);
  }
}

void standard_output_wrote(const void* bytes, std::size_t count) noexcept {
  if (count > 0) {
    note_ends_terminal.store(false, std::memory_order_relaxed);
    last_output_byte.store(static_cast<const unsigned char*>(bytes)[count - 1],
                           std::memory_order_relaxed);
  }
}

}  // namespace host::notes
