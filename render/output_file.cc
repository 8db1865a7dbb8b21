/*
 * Collects samples in a buffer and brings them to the target in one of two ways, chosen in the
 * constructor and kept in through_. Either they go to a named temporary file that commit renames
 * over the target, or to a nameless spool that commit copies out behind the header. write and
 * flush serve both; commit comes last, and destruction without it drops the temporary file. The
 * named file's path is also kept in globals, because the signal handler and the exit steps cannot
 * reach the object.
 */
#include "render/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "render/progress.h"
#include "render/wav_format.h"
#include "runtime/exit_actions.h"

namespace render_output {
namespace {

constexpr std::size_t buffer_bytes = std::size_t{1} << 16;

// The temporary file's path for the signal handler and the exit steps; empty
// when there is none. Only written with the signals blocked.
std::array<char, PATH_MAX> temporary_path{};
// Set after the path is stored, cleared when the file is removed or renamed. There is room for one
// path, so one named temporary file can be tracked at a time.
std::atomic<bool> temporary_exists{false};

void remove_temporary() noexcept {
  if (temporary_exists.exchange(false)) ::unlink(temporary_path.data());
}

void at_exit_steps(runtime::exit_kind /*how*/) noexcept {
  remove_temporary();
}

// remove_temporary_on_signals fills the handler's mask, so the raised signal stays pending until
// the handler returns and then ends the process by its default action.
void on_terminating_signal(int signal_number) {
  remove_temporary();
  render_progress::erase_from_signal();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

const std::array<int, 3> terminating_signals{SIGINT, SIGTERM, SIGHUP};

// The terminating signals wait while the temporary file's path changes.
class signals_held {
 public:
  signals_held() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal_number : terminating_signals) sigaddset(&held, signal_number);
    ::sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~signals_held() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  signals_held(const signals_held&) = delete;
  signals_held& operator=(const signals_held&) = delete;

 private:
  sigset_t previous_;
};

bool write_all(int descriptor, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t moved = ::write(descriptor, bytes, count);
    if (moved < 0) {
      // An interrupted write has moved nothing and is tried again; after a short write, say 4096
      // of 65536 bytes, the loop goes on with the remaining 61440.
      if (errno == EINTR) continue;
      return false;
    }
    bytes += moved;
    count -= static_cast<std::size_t>(moved);
  }
  return true;
}

// An unnamed file for the samples of a target that is written at the end.
int open_spool() {
  const char* directory = std::getenv("TMPDIR");
  if (directory == nullptr || *directory == '\0') directory = "/tmp";
  const int descriptor = ::open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // These two errors mean that the file system or the kernel has no O_TMPFILE; another failure,
  // such as a missing directory, goes back with errno set for the caller's message.
  if (descriptor >= 0 || (errno != EOPNOTSUPP && errno != EISDIR)) return descriptor;
  // A file system without unnamed files: a named one, unlinked at once.
  std::string name = std::string(directory) + "/sonolist-render-XXXXXX";
  const int named = ::mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) ::unlink(name.c_str());
  return named;
}

mode_t new_file_mode() {
  // umask tells the mask only by replacing it, so it is set and put back. With a mask of 022 a new
  // file gets 0644, in place of the 0600 that mkostemp gives.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

output_file::output_file(const std::string& target)
    : target_(target), shown_(target == "-" ? "standard output" : target) {
  buffer_.reserve(buffer_bytes);
  runtime::register_exit_action(at_exit_steps);
  struct stat existing {};
  const bool exists = target != "-" && ::stat(target.c_str(), &existing) == 0;
  through_ = target == "-" || (exists && !S_ISREG(existing.st_mode));
  if (through_) {
    target_descriptor_ =
        target == "-" ? STDOUT_FILENO : ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (target_descriptor_ < 0) fail("cannot write", errno);
    spool_descriptor_ = open_spool();
    if (spool_descriptor_ < 0) fail("cannot make a temporary file for", errno);
    return;
  }
  // The temporary file shares the target's directory because a rename cannot cross file systems:
  // out/a.wav gives out/.a.wav.XXXXXX, whose X's mkostemp replaces.
  const std::filesystem::path path(target);
  const std::filesystem::path directory = path.has_parent_path() ? path.parent_path() : ".";
  std::string hidden_name = ".";
  hidden_name += path.filename().string();
  hidden_name += ".XXXXXX";
  std::string pattern = (directory / hidden_name).string();
  // The terminating zero must fit too: with a PATH_MAX of 4096 the longest pattern is 4095
  // characters.
  if (pattern.size() >= temporary_path.size()) fail("cannot write", ENAMETOOLONG);
  {
    signals_held held;
    target_descriptor_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (target_descriptor_ >= 0) {
      std::memcpy(temporary_path.data(), pattern.c_str(), pattern.size() + 1);
      temporary_exists = true;
      temporary_ = pattern;
    }
  }
  if (target_descriptor_ < 0) fail("cannot write", errno);
  ::fchmod(target_descriptor_, exists ? existing.st_mode & 07777 : new_file_mode());
  // Room for the header, written once the length is known.
  buffer_.resize(wav_format::header_bytes, 0);
}

output_file::~output_file() {
  if (!committed_) abandon();
  // Standard output is borrowed, not opened here, so it stays open.
  if (target_descriptor_ > STDERR_FILENO) ::close(target_descriptor_);
  if (spool_descriptor_ >= 0) ::close(spool_descriptor_);
}

void output_file::fail(const std::string& what, int error_number) const {
  throw output_error(what + " " + shown_ + ": " + std::strerror(error_number));
}

void output_file::write(std::span<const float> samples) {
  // Little-endian host: the floats go out as they are held.
  const auto* bytes = reinterpret_cast<const char*>(samples.data());
  buffer_.insert(buffer_.end(), bytes, bytes + samples.size_bytes());
  if (buffer_.size() >= buffer_bytes) flush();
}

void output_file::flush() {
  const int descriptor = through_ ? spool_descriptor_ : target_descriptor_;
  if (!write_all(descriptor, buffer_.data(), buffer_.size())) {
    fail(through_ ? "cannot write a temporary file for" : "cannot write", errno);
  }
  buffer_.clear();
}

void output_file::copy_spool_to_target() {
  std::vector<char> piece(buffer_bytes);
  for (off_t at = 0;;) {
    // Reads by offset, since the spool's own file position stands at its end after the writes.
    const ssize_t got = ::pread(spool_descriptor_, piece.data(), piece.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("cannot read back the temporary file for", errno);
    if (got == 0) return;
    if (!write_all(target_descriptor_, piece.data(), static_cast<std::size_t>(got))) {
      fail("cannot write", errno);
    }
    at += got;
  }
}

void output_file::commit(std::uint64_t samples) {
  flush();
  const auto header = wav_format::header(samples);
  if (through_) {
    if (!write_all(target_descriptor_, reinterpret_cast<const char*>(header.data()),
                   header.size())) {
      fail("cannot write", errno);
    }
    copy_spool_to_target();
    committed_ = true;
    return;
  }
  if (::pwrite(target_descriptor_, header.data(), header.size(), 0) !=
      static_cast<ssize_t>(header.size())) {
    fail("cannot write", errno);
  }
  // Synced before the rename, so that after a crash the target's name does not lead to a file
  // whose samples never reached the disk.
  if (::fsync(target_descriptor_) != 0) fail("cannot write", errno);
  {
    // To a terminating signal the rename and the cleared flag are one step: the handler finds
    // either a temporary file to remove or none.
    signals_held held;
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) fail("cannot write", errno);
    temporary_exists = false;
    committed_ = true;
  }
  // The rename itself lasts once the directory is on disk.
  const std::filesystem::path path(target_);
  const std::string directory = path.has_parent_path() ? path.parent_path().string() : ".";
  const int directory_descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The file is in place by now, so a directory that cannot be opened or synced does not fail the
  // commit.
  if (directory_descriptor >= 0) {
    ::fsync(directory_descriptor);
    ::close(directory_descriptor);
  }
}

void output_file::abandon() noexcept {
  signals_held held;
  if (!temporary_.empty() && temporary_exists) remove_temporary();
}

void remove_temporary_on_signals() {
  struct sigaction action {};
  action.sa_handler = on_terminating_signal;
  sigfillset(&action.sa_mask);
  for (int signal_number : terminating_signals) {
    struct sigaction previous {};
    ::sigaction(signal_number, nullptr, &previous);
    // A signal ignored at start (a background job's SIGINT) stays ignored.
    if (previous.sa_handler == SIG_IGN) continue;
    ::sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace render_output
