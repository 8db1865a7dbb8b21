/*
 * Gathers samples in one buffer, passes them to a file on disk and lets commit() bring them to the
 * target. The constructor settles the way: beside the target the file begins with room for the
 * header, which commit() fills in before the rename; for a direct target commit() sends the header
 * and then the spool's contents. The named file's path is kept in static storage as well, where
 * the signal handler and the exit steps find it without the object.
 */
#include "host/output_file.h"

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

#include "host/progress_bar.h"
#include "host/system_calls.h"
#include "runtime/exit_actions.h"

namespace host {
namespace {

constexpr std::size_t buffer_bytes = std::size_t{1} << 16;
constexpr char temporary_name[] = ".sonolist-render-XXXXXX";
// As the kernel follows symlinks.
constexpr int most_links = 40;

system_call_table& calls() {
  return system_calls;
}

// The call again for as long as a signal interrupts it.
template <typename Call>
auto retrying(Call call) {
  for (;;) {
    const auto result = call();
    // A successful call may leave an old errno behind, so errno counts only after a negative
    // result. Any other error goes back with errno intact for the caller's message.
    if (result >= 0 || errno != EINTR) return result;
  }
}

// The temporary file's path for the signal handler and the exit steps; empty
// when there is none. Only written with the signals blocked.
std::array<char, PATH_MAX> temporary_path{};
std::atomic<bool> temporary_exists{false};

void remove_temporary() noexcept {
  // The exchange gives the unlink to one caller alone, since abandon(), the exit steps and the
  // signal handler all come through here.
  if (temporary_exists.exchange(false)) calls().unlink(temporary_path.data());
}

void at_exit_steps(runtime::exit_kind /*how*/) noexcept {
  remove_temporary();
}

// The signal is blocked while its handler runs, so the one raised at the end stays pending and
// takes its default action on return, after the file and the bar have been dealt with.
void on_terminating_signal(int signal_number) {
  remove_temporary();
  progress_bar::erase_from_signal();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Both signals_held and take_back_on_signals() walk this list, so each signal the handler is
// installed for is also held back while the path changes.
const std::array<int, 11> terminating_signals{SIGHUP,    SIGINT,  SIGQUIT, SIGTERM,
                                              SIGPIPE,   SIGALRM, SIGUSR1, SIGUSR2,
                                              SIGVTALRM, SIGPROF, SIGXCPU};

// The terminating signals wait while the temporary file's path changes.
class signals_held {
 public:
  signals_held() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal_number : terminating_signals) sigaddset(&held, signal_number);
    ::sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  // Puts back the mask found at the start, so signals the caller had blocked stay blocked. One
  // that arrived meanwhile is delivered now.
  ~signals_held() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  signals_held(const signals_held&) = delete;
  signals_held& operator=(const signals_held&) = delete;

 private:
  sigset_t previous_;
};

pc::file_identity identity_of(const struct stat& status) {
  return {.device = status.st_dev, .inode = status.st_ino};
}

// "a/out.wav" gives "a"; a bare "out.wav" has no parent and gives ".", the working directory.
std::string folder_of(const std::string& path) {
  const std::filesystem::path as_path(path);
  return as_path.has_parent_path() ? as_path.parent_path().string() : ".";
}

// An unnamed file for the samples of a target that is written at the end.
int open_spool(std::string& directory) {
  const char* named = std::getenv("TMPDIR");
  // Set before the open, so that fail_temporary() can name the folder when the open fails.
  directory = named == nullptr || *named == '\0' ? "/tmp" : named;
  const int descriptor = retrying(
      [&] { return calls().open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); });
  // EISDIR comes from a kernel that does not know O_TMPFILE and sees a directory opened for
  // writing. Other errors, such as a missing folder, are final.
  if (descriptor >= 0 || (errno != EOPNOTSUPP && errno != EISDIR)) return descriptor;
  // A file system without unnamed files: a named one, unlinked at once.
  std::string name = directory + "/sonolist-render-XXXXXX";
  const int opened = retrying([&] { return calls().make_temporary(name.data(), O_CLOEXEC); });
  if (opened >= 0) calls().unlink(name.c_str());
  return opened;
}

mode_t new_file_mode() {
  // umask() tells the old mask only by setting a new one, hence the two calls. A mask of 022 gives
  // 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

output_file::output_file(const std::string& target, std::size_t header_bytes,
                         std::optional<pc::file_identity> input)
    : target_(target),
      shown_(target == "-" ? "standard output" : target),
      header_bytes_(header_bytes) {
  buffer_.reserve(buffer_bytes);
  runtime::register_exit_action(at_exit_steps);
  struct stat existing {};
  bool exists = false;
  if (target == "-") {
    // The status is needed for the comparison with the input below: standard output may be
    // redirected onto that very file.
    if (retrying([&] { return calls().fstat(STDOUT_FILENO, &existing); }) != 0) {
      fail("cannot write", errno);
    }
    if (calls().terminal(STDOUT_FILENO) == 0) {
      throw pc::output_error(
          "will not write a WAV file to a terminal: give a file name, or '-' "
          "into a pipe or a file");
    }
    exists = true;
  } else {
    // The links of the last component followed by hand: a dangling one names
    // the file to create.
    for (int links = 0;; ++links) {
      struct stat status {};
      if (retrying([&] { return calls().lstat(target_.c_str(), &status); }) != 0) {
        if (errno != ENOENT) fail("cannot write", errno);
        break;
      }
      if (!S_ISLNK(status.st_mode)) break;
      // Forty links are followed; a forty-first, or links in a circle, end here.
      if (links == most_links) fail("cannot write", ELOOP);
      std::array<char, PATH_MAX> link{};
      const ssize_t length =
          retrying([&] { return calls().readlink(target_.c_str(), link.data(), link.size()); });
      if (length < 0) fail("cannot write", errno);
      // readlink() cuts a long name without an error, so a result that fills the array may be
      // incomplete.
      if (static_cast<std::size_t>(length) == link.size()) fail("cannot write", ENAMETOOLONG);
      const std::string named(link.data(), static_cast<std::size_t>(length));
      // A relative link counts from the folder the link is in: /a/x naming ../b/y becomes
      // /a/../b/y.
      target_ = named.starts_with("/") || folder_of(target_) == "."
                    ? named
                    : folder_of(target_) + "/" + named;
    }
    exists = retrying([&] { return calls().stat(target_.c_str(), &existing); }) == 0;
    if (!exists && errno != ENOENT) fail("cannot write", errno);
  }
  // Comparing device and inode also catches a hard link or another spelling of the input's name,
  // before any file is opened or created.
  if (exists && input && identity_of(existing) == *input) {
    throw pc::output_error("cannot write " + shown_ + ": it is the input file");
  }
  // A rename would put a plain file in the place of a device or a FIFO, and standard output has no
  // name to rename to.
  through_ = target == "-" || (exists && !S_ISREG(existing.st_mode));
  if (through_) {
    // O_NOCTTY keeps a terminal device from becoming this process's controlling terminal. Opening
    // a FIFO waits here for a reader.
    target_descriptor_ = target == "-" ? STDOUT_FILENO : retrying([&] {
      return calls().open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY, 0);
    });
    if (target_descriptor_ < 0) fail("cannot write", errno);
    spool_descriptor_ = open_spool(folder_);
    if (spool_descriptor_ < 0) fail_temporary(errno);
    // No header room goes into the buffer on this way, since the spool holds samples alone.
    return;
  }
  // What a plain overwrite could not open is not replaced either.
  if (exists && retrying([&] { return calls().access(target_.c_str(), W_OK); }) != 0) {
    fail("cannot write", errno);
  }
  // The target's own folder keeps both names on one file system, as rename() requires.
  folder_ = folder_of(target_);
  std::string pattern = folder_ + "/" + temporary_name;
  // The size leaves out the closing zero, which needs a byte too: with a PATH_MAX of 4096, a path
  // of 4095 characters still fits.
  if (pattern.size() >= temporary_path.size()) fail_temporary(ENAMETOOLONG);
  {
    // A signal between creating the file and recording it would leave a file the handler knows
    // nothing of. The flag is set after the copy because it vouches for the path.
    signals_held held;
    target_descriptor_ =
        retrying([&] { return calls().make_temporary(pattern.data(), O_CLOEXEC); });
    if (target_descriptor_ >= 0) {
      std::memcpy(temporary_path.data(), pattern.c_str(), pattern.size() + 1);
      temporary_exists = true;
      temporary_ = pattern;
    }
  }
  if (target_descriptor_ < 0) fail_temporary(errno);
  const mode_t mode = exists ? existing.st_mode & 0777 : new_file_mode();
  if (retrying([&] { return calls().fchmod(target_descriptor_, mode); }) != 0) {
    // Kept because the clean-up may change errno. A constructor that throws gets no destructor
    // call, so the file is removed and closed by hand.
    const int error_number = errno;
    abandon();
    calls().close(target_descriptor_);
    target_descriptor_ = -1;
    fail_temporary(error_number);
  }
  // Room for the header, written once the length is known.
  buffer_.resize(header_bytes_, 0);
}

output_file::~output_file() {
  if (!committed_) abandon();
  // Standard output was not opened here and stays open.
  if (target_descriptor_ > STDERR_FILENO) calls().close(target_descriptor_);
  if (spool_descriptor_ >= 0) calls().close(spool_descriptor_);
}

void output_file::fail(const std::string& what, int error_number) const {
  throw pc::output_error(what + " " + shown_ + ": " + std::strerror(error_number));
}

void output_file::fail_temporary(int error_number) const {
  throw pc::output_error("cannot write a temporary file in " + folder_ + ": " +
                         std::strerror(error_number));
}

void output_file::write_all(int descriptor, const char* bytes, std::size_t count,
                            bool to_temporary) const {
  while (count > 0) {
    const ssize_t moved = retrying([&] { return calls().write(descriptor, bytes, count); });
    if (moved < 0) {
      if (to_temporary) fail_temporary(errno);
      fail("cannot write", errno);
    }
    // A write may take only part of the bytes; the loop goes on with the rest.
    bytes += moved;
    count -= static_cast<std::size_t>(moved);
  }
}

void output_file::write(std::span<const std::uint8_t> bytes) {
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  // A piece is added whole before this test, so the buffer can pass 65536 bytes; a smaller rest
  // waits for later writes or for commit().
  if (buffer_.size() >= buffer_bytes) flush();
}

void output_file::flush() {
  write_all(through_ ? spool_descriptor_ : target_descriptor_, buffer_.data(), buffer_.size(),
            true);
  buffer_.clear();
}

void output_file::copy_spool_to_target() {
  std::vector<char> piece(buffer_bytes);
  for (off_t at = 0;;) {
    // An explicit offset needs no seek back from the spool's end, where the writes left its
    // position.
    const ssize_t got =
        retrying([&] { return calls().pread(spool_descriptor_, piece.data(), piece.size(), at); });
    if (got < 0) fail_temporary(errno);
    if (got == 0) return;
    write_all(target_descriptor_, piece.data(), static_cast<std::size_t>(got), false);
    at += got;
  }
}

void output_file::commit(std::span<const std::uint8_t> bytes) {
  // The buffered rest goes out first, or the copy or the renamed file would lack the last samples.
  flush();
  if (through_) {
    write_all(target_descriptor_, reinterpret_cast<const char*>(bytes.data()), bytes.size(), false);
    copy_spool_to_target();
    committed_ = true;
    return;
  }
  for (std::size_t done = 0; done < bytes.size();) {
    // Written at offset 0 over the room left free. A header longer than header_bytes_ would run
    // over the first samples.
    const ssize_t moved = retrying([&] {
      return calls().pwrite(target_descriptor_, bytes.data() + done, bytes.size() - done,
                            static_cast<off_t>(done));
    });
    if (moved < 0) fail_temporary(errno);
    done += static_cast<std::size_t>(moved);
  }
  // Synced before the rename, so that after a crash the target's name does not stand for contents
  // that never reached the disk.
  if (retrying([&] { return calls().fsync(target_descriptor_); }) != 0) fail_temporary(errno);
  {
    // Once renamed, the file no longer has its temporary name. Clearing the flag under the same
    // hold keeps the handler from unlinking that name.
    signals_held held;
    if (retrying([&] { return calls().rename(temporary_.c_str(), target_.c_str()); }) != 0) {
      fail("cannot write", errno);
    }
    temporary_exists = false;
    committed_ = true;
  }
  // The rename itself lasts once the folder is on disk.
  const int folder = retrying(
      [&] { return calls().open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
  // The new file is already in place, so failing to open or sync the folder does not fail the
  // commit.
  if (folder >= 0) {
    retrying([&] { return calls().fsync(folder); });
    calls().close(folder);
  }
}

void output_file::abandon() noexcept {
  signals_held held;
  // A second call, or one after a commit, finds the flag cleared and does nothing.
  if (!temporary_.empty() && temporary_exists) remove_temporary();
}

std::unique_ptr<pc::output_target> output_files::open(const std::string& name,
                                                      std::size_t header_bytes,
                                                      std::optional<pc::file_identity> input) {
  return std::make_unique<output_file>(name, header_bytes, input);
}

void output_files::take_back_on_signals() {
  struct sigaction action {};
  action.sa_handler = on_terminating_signal;
  // With every signal in the mask, a second one cannot cut in during the clean-up.
  sigfillset(&action.sa_mask);
  for (int signal_number : terminating_signals) {
    struct sigaction previous {};
    ::sigaction(signal_number, nullptr, &previous);
    // A signal ignored or handled at start (a background job's SIGINT) stays so.
    if (previous.sa_handler != SIG_DFL || (previous.sa_flags & SA_SIGINFO) != 0) continue;
    ::sigaction(signal_number, &action, nullptr);
  }
  // Past the file-size limit a write fails with EFBIG, reported as any other.
  ::signal(SIGXFSZ, SIG_IGN);
}

bool standard_output_closed() {
  return system_calls.status_flags(STDOUT_FILENO) < 0 && errno == EBADF;
}

}  // namespace host
