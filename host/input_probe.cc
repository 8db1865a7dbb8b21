/*
 * Examines a render's input by name, then serves its bytes at chosen offsets. look() must come
 * first: it keeps a descriptor open only for a regular file, and read_at() returns 0 without one.
 * read_at() copies out of one cached window and refills it with pread when the wanted byte lies
 * outside; close() drops both descriptor and window.
 */
#include "host/input_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/system_calls.h"

namespace host {
namespace {

constexpr std::size_t window_bytes = std::size_t{1} << 16;

// The call again for as long as a signal interrupts it.
template <typename Call>
auto retrying(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

}  // namespace

pc::input_facts input_probe::look(const std::string& name) {
  // The window may still describe the last file's bytes; kept, it could answer reads of the new
  // one.
  close();
  pc::input_facts found;
  auto& calls = system_calls;
  struct stat status {};
  if (retrying([&] { return calls.stat(name.c_str(), &status); }) != 0) {
    found.missing = errno == ENOENT;
    found.error = std::strerror(errno);
    return found;
  }
  found.identity = {.device = status.st_dev, .inode = status.st_ino};
  if (S_ISDIR(status.st_mode)) {
    found.error = std::strerror(EISDIR);
    return found;
  }
  // Opening a FIFO for reading could wait for a writer, so other kinds are only checked for
  // permission and not opened.
  if (!S_ISREG(status.st_mode)) {
    if (retrying([&] { return calls.access_at(AT_FDCWD, name.c_str(), R_OK); }) != 0) {
      found.error = std::strerror(errno);
    }
    return found;
  }
  descriptor_ =
      retrying([&] { return calls.open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY, 0); });
  if (descriptor_ < 0) {
    found.error = std::strerror(errno);
    return found;
  }
  found.regular = true;
  found.size = static_cast<std::uint64_t>(status.st_size);
  return found;
}

std::size_t input_probe::read_at(std::uint64_t offset, std::span<std::uint8_t> into) {
  if (descriptor_ < 0) return 0;
  window_.resize(window_bytes);
  std::size_t filled = 0;
  while (filled < into.size()) {
    const std::uint64_t wanted = offset + filled;
    // With a window over 0 to 65535, 10 bytes from 65530 take 6 from it; 65536 lies outside, so a
    // pread there refills it for the other 4.
    if (wanted < window_at_ || wanted >= window_at_ + window_size_) {
      const ssize_t moved = retrying([&] {
        return system_calls.pread(descriptor_, window_.data(), window_.size(),
                                  static_cast<off_t>(wanted));
      });
      if (moved <= 0) break;
      window_at_ = wanted;
      window_size_ = static_cast<std::uint64_t>(moved);
    }
    const std::size_t count = static_cast<std::size_t>(
        std::min<std::uint64_t>(into.size() - filled, window_at_ + window_size_ - wanted));
    std::copy_n(window_.begin() + static_cast<std::ptrdiff_t>(wanted - window_at_), count,
                into.begin() + static_cast<std::ptrdiff_t>(filled));
    filled += count;
  }
  return filled;
}

void input_probe::close() {
  if (descriptor_ >= 0) system_calls.close(descriptor_);
  descriptor_ = -1;
  window_at_ = 0;
  window_size_ = 0;
}

}  // namespace host
