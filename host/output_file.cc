#include "host/output_file.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <typeinfo>

#include "host/progress_bar.h"
#include "host/system_calls.h"
#include "runtime/exit_actions.h"

namespace host {
namespace {

constexpr std::size_t buffer_bytes = std::size_t{1} << 16;
constexpr char temporary_prefix[] = ".sonolist-render-";
// As the kernel follows symlinks.
constexpr int most_links = 40;
// statfs's f_type of /proc, whose descriptor links name open files, not paths.
constexpr long proc_file_system = 0x9fa0;
// Tries at a fresh name before a folder full of them is taken as an error.
constexpr int most_name_tries = 100;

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

// The named temporary file for the signal handler and the exit steps: the
// folder's descriptor (-1 when there is none) and the name in it. Only
// written with the signals blocked.
std::array<char, NAME_MAX + 1> temporary_name{};
std::atomic<int> temporary_folder{-1};

void remove_temporary() noexcept {
  const int folder = temporary_folder.exchange(-1);
  if (folder != -1) calls().unlink_at(folder, temporary_name.data(), 0);
}

void name_temporary(int folder, const std::string& name) noexcept {
  std::memcpy(temporary_name.data(), name.c_str(), name.size() + 1);
  temporary_folder = folder;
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

// The exception in flight is looked at without copying it: with no memory
// left, rethrowing it to test its type would end here again.
void on_terminate() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr || *type == typeid(std::bad_alloc) ||
      *type == typeid(std::bad_array_new_length)) {
    remove_temporary();
    progress_bar::erase_from_signal();
    constexpr std::string_view line = "sonolist-render: not enough memory\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    ::_exit(1);
  }
  std::abort();
}

// Both signals_held and take_back_on_signals() walk this list, so each signal the handler is
// installed for is also held back while the path changes.
const std::array<int, 11> terminating_signals{SIGHUP,    SIGINT,  SIGQUIT, SIGTERM,
                                              SIGPIPE,   SIGALRM, SIGUSR1, SIGUSR2,
                                              SIGVTALRM, SIGPROF, SIGXCPU};

// The terminating signals wait while a temporary file gets or loses a name.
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

// A sticky folder that anyone may write to (/tmp), where one user can put a
// name in another's way: the kernel's protected_symlinks and protected_fifos
// follow or open what is there only when it belongs to the user or to the
// folder's owner.
bool planted_by_another(const struct stat& folder, const struct stat& found) {
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return shared && found.st_uid != ::geteuid() && found.st_uid != folder.st_uid;
}

// Six letters and digits for a fresh name; not secret, since the name is made
// exclusively and tried again when taken.
std::string fresh_letters() {
  static std::uint64_t state = 0;
  if (state == 0) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    state = (static_cast<std::uint64_t>(::getpid()) << 32 ^ static_cast<std::uint64_t>(now)) | 1;
  }
  constexpr std::string_view letters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string made(6, ' ');
  for (char& letter : made) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    letter = letters[state % letters.size()];
  }
  return made;
}

// A new file `prefix` and fresh letters in `folder`, made exclusively; its
// name in `name`.
int create_exclusive(int folder, const std::string& prefix, int flags, std::string& name) {
  for (int tries = 0; tries < most_name_tries; ++tries) {
    name = prefix + fresh_letters();
    const int descriptor = retrying([&] {
      return calls().open_at(folder, name.c_str(),
                             O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | flags, 0600);
    });
    if (descriptor >= 0 || errno != EEXIST) return descriptor;
  }
  errno = EEXIST;
  return -1;
}

mode_t new_file_mode() {
  // umask() tells the old mask only by setting a new one, hence the two calls. A mask of 022 gives
  // 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

// What the target's name leads to, its last links followed.
struct output_file::resolved {
  std::string path;
  bool standard_output = false;  // a link of /proc to standard output's file
  bool through_proc = false;     // a link of /proc to a file that is written through it
};

output_file::output_file(const std::string& target, std::size_t header_bytes,
                         std::optional<pc::file_identity> input, bool standard_output_closed)
    : shown_(target == "-" ? "standard output" : pc::shown_name(target)),
      header_bytes_(header_bytes) {
  buffer_.reserve(buffer_bytes);
  runtime::register_exit_action(at_exit_steps);
  try {
    open(target, input, standard_output_closed);
  } catch (...) {
    release();
    throw;
  }
}

void output_file::open(const std::string& target, std::optional<pc::file_identity> input,
                       bool standard_output_closed) {
  struct stat existing {};
  bool exists = true;
  if (target != "-") {
    const resolved found = resolve(target);
    if (found.standard_output) {
      way_ = way::standard_output;
    } else if (found.through_proc) {
      folder_descriptor_ = AT_FDCWD;
      name_ = found.path;
      name_followed_ = true;
    } else {
      open_folder(folder_of(found.path));
      name_ = std::filesystem::path(found.path).filename().string();
      // Nothing names no file; a name that ends in a slash names a folder.
      if (name_.empty()) fail("cannot write", found.path.empty() ? ENOENT : EISDIR);
    }
  }
  if (target == "-" || way_ == way::standard_output) {
    way_ = way::standard_output;
    // Closed at start: what holds its number now is no file of the caller's.
    if (standard_output_closed) fail("cannot write", EBADF);
    if (retrying([&] { return calls().fstat(STDOUT_FILENO, &existing); }) != 0) {
      fail("cannot write", errno);
    }
    if (calls().terminal(STDOUT_FILENO) == 0) {
      throw pc::output_error(
          "will not write a WAV file to a terminal: give a file name, or '-' "
          "into a pipe or a file");
    }
  } else {
    const int follow = name_followed_ ? 0 : AT_SYMLINK_NOFOLLOW;
    exists = retrying([&] {
               return calls().stat_at(folder_descriptor_, name_.c_str(), &existing, follow);
             }) == 0;
    if (!exists && errno != ENOENT) fail("cannot write", errno);
    // A link put there since its links were followed.
    if (exists && S_ISLNK(existing.st_mode)) fail("cannot write", ELOOP);
  }
  if (exists && input && identity_of(existing) == *input) {
    throw pc::output_error("cannot write " + shown_ + ": it is the input file");
  }
  if (way_ == way::standard_output) {
    target_descriptor_ = STDOUT_FILENO;
    open_spool();
  } else if (exists && S_ISDIR(existing.st_mode)) {
    fail("cannot write", EISDIR);
  } else if (exists && !S_ISREG(existing.st_mode)) {
    way_ = way::through;
    opened_identity_ = identity_of(existing);
    open_through(existing);
  } else {
    open_replacement(exists, exists ? existing.st_mode & 0777 : new_file_mode());
  }
}

output_file::resolved output_file::resolve(const std::string& target) {
  resolved found{.path = target};
  for (int links = 0;; ++links) {
    struct stat status {};
    if (retrying([&] { return calls().lstat(found.path.c_str(), &status); }) != 0) {
      if (errno != ENOENT) fail("cannot write", errno);
      return found;  // a dangling link names the file to create
    }
    if (!S_ISLNK(status.st_mode)) return found;
    if (links == most_links) fail("cannot write", ELOOP);
    const std::string folder = folder_of(found.path);
    struct statfs system {};
    if (retrying([&] { return calls().statfs(folder.c_str(), &system); }) == 0 &&
        system.f_type == proc_file_system) {
      // A descriptor's link: the file it leads to is the open file itself.
      struct stat file {
      }, standard_output{};
      if (retrying([&] { return calls().stat(found.path.c_str(), &file); }) != 0) {
        fail("cannot write", errno);
      }
      found.standard_output = calls().fstat(STDOUT_FILENO, &standard_output) == 0 &&
                              identity_of(standard_output) == identity_of(file);
      found.through_proc = !found.standard_output && !S_ISREG(file.st_mode);
      if (found.standard_output || found.through_proc) return found;
    } else {
      struct stat holder {};
      if (retrying([&] { return calls().stat(folder.c_str(), &holder); }) != 0) {
        fail("cannot write", errno);
      }
      if (planted_by_another(holder, status)) {
        throw pc::output_error("cannot write " + shown_ +
                               ": it is another user's symlink in a shared folder");
      }
    }
    std::array<char, PATH_MAX> link{};
    const ssize_t length =
        retrying([&] { return calls().readlink(found.path.c_str(), link.data(), link.size()); });
    if (length < 0) fail("cannot write", errno);
    if (static_cast<std::size_t>(length) == link.size()) fail("cannot write", ENAMETOOLONG);
    const std::string named(link.data(), static_cast<std::size_t>(length));
    found.path = named.starts_with("/") || folder == "." ? named : folder + "/" + named;
  }
}

void output_file::open_folder(const std::string& folder) {
  folder_shown_ = pc::shown_name(folder);
  folder_descriptor_ =
      retrying([&] { return calls().open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
  // A folder one may write in but not list still takes the file.
  if (folder_descriptor_ < 0 && errno == EACCES) {
    folder_descriptor_ =
        retrying([&] { return calls().open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0); });
  }
  if (folder_descriptor_ < 0) fail_temporary(errno);
}

int output_file::open_target(int extra_flags) const {
  const int flags =
      O_WRONLY | O_NOCTTY | O_CLOEXEC | (name_followed_ ? 0 : O_NOFOLLOW) | extra_flags;
  return retrying([&] { return calls().open_at(folder_descriptor_, name_.c_str(), flags, 0); });
}

// The file opened must be the one looked at: nothing put in its place since.
void output_file::check_opened() const {
  struct stat status {};
  if (retrying([&] { return calls().fstat(target_descriptor_, &status); }) != 0) {
    fail("cannot write", errno);
  }
  if (identity_of(status) != opened_identity_) {
    throw pc::output_error("cannot write " + shown_ + ": it was replaced while it was opened");
  }
}

void output_file::open_through(const struct stat& existing) {
  const bool fifo = S_ISFIFO(existing.st_mode);
  if (fifo && !name_followed_) {
    struct stat holder {};
    if (retrying([&] { return calls().fstat(folder_descriptor_, &holder); }) != 0) {
      fail("cannot write", errno);
    }
    if (planted_by_another(holder, existing)) {
      throw pc::output_error("cannot write " + shown_ +
                             ": it is another user's FIFO in a shared folder");
    }
  }
  // Not waiting here for a FIFO's reader, or a device's line: the render
  // comes first, and a FIFO without a reader is opened again at the end.
  target_descriptor_ = open_target(O_NONBLOCK);
  if (target_descriptor_ >= 0) {
    check_opened();
    const int flags = calls().status_flags(target_descriptor_);
    if (flags < 0 || calls().set_status_flags(target_descriptor_, flags & ~O_NONBLOCK) != 0) {
      fail("cannot write", errno);
    }
  } else if (!(fifo && errno == ENXIO)) {
    fail("cannot write", errno);
  }
  open_spool();
}

// An unnamed file for the samples of a target that is written at the end.
void output_file::open_spool() {
  const char* named = std::getenv("TMPDIR");
  const std::string directory = named == nullptr || *named == '\0' ? "/tmp" : named;
  folder_shown_ = pc::shown_name(directory);
  spool_descriptor_ = retrying([&] {
    return calls().open_at(AT_FDCWD, directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  });
  if (spool_descriptor_ >= 0) return;
  if (errno != EOPNOTSUPP && errno != EISDIR) fail_temporary(errno);
  // A file system without unnamed files: a named one, unlinked at once.
  signals_held held;
  std::string name;
  spool_descriptor_ = create_exclusive(AT_FDCWD, directory + "/sonolist-render-", O_RDWR, name);
  if (spool_descriptor_ < 0) fail_temporary(errno);
  calls().unlink_at(AT_FDCWD, name.c_str(), 0);
}

void output_file::open_replacement(bool exists, mode_t mode) {
  // What a plain overwrite could not open is not replaced either.
  if (exists &&
      retrying([&] { return calls().access_at(folder_descriptor_, name_.c_str(), W_OK); }) != 0) {
    fail("cannot write", errno);
  }
  // The unnamed file gets its name through /proc at the end.
  struct stat descriptors {};
  if (retrying([&] { return calls().stat("/proc/self/fd", &descriptors); }) == 0) {
    target_descriptor_ = retrying([&] {
      return calls().open_at(folder_descriptor_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    });
    if (target_descriptor_ < 0 && errno != EOPNOTSUPP && errno != EISDIR) fail_temporary(errno);
    unnamed_ = target_descriptor_ >= 0;
  }
  if (!unnamed_) {
    signals_held held;
    std::string name;
    target_descriptor_ = create_exclusive(folder_descriptor_, temporary_prefix, O_WRONLY, name);
    if (target_descriptor_ < 0) fail_temporary(errno);
    name_temporary(folder_descriptor_, name);
  }
  if (retrying([&] { return calls().fchmod(target_descriptor_, mode); }) != 0) {
    fail_temporary(errno);
  }
  // Room for the header, written once the length is known.
  buffer_.resize(header_bytes_, 0);
}

output_file::~output_file() {
  release();
}

void output_file::release() noexcept {
  if (!committed_) abandon();
  if (target_descriptor_ > STDERR_FILENO) calls().close(target_descriptor_);
  if (spool_descriptor_ >= 0) calls().close(spool_descriptor_);
  if (folder_descriptor_ >= 0) calls().close(folder_descriptor_);
  target_descriptor_ = spool_descriptor_ = folder_descriptor_ = -1;
}

void output_file::fail(const std::string& what, int error_number) const {
  throw pc::output_error(what + " " + shown_ + ": " + std::strerror(error_number));
}

void output_file::fail_temporary(int error_number) const {
  throw pc::output_error("cannot write a temporary file in " + folder_shown_ + ": " +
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
  write_all(way_ == way::replaced ? target_descriptor_ : spool_descriptor_, buffer_.data(),
            buffer_.size(), true);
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
  flush();
  if (way_ != way::replaced) {
    if (target_descriptor_ < 0) {
      // A FIFO that had no reader: now its wait.
      target_descriptor_ = open_target(0);
      if (target_descriptor_ < 0) fail("cannot write", errno);
      check_opened();
    }
    write_all(target_descriptor_, reinterpret_cast<const char*>(bytes.data()), bytes.size(), false);
    copy_spool_to_target();
    committed_ = true;
    return;
  }
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t moved = retrying([&] {
      return calls().pwrite(target_descriptor_, bytes.data() + done, bytes.size() - done,
                            static_cast<off_t>(done));
    });
    if (moved < 0) fail_temporary(errno);
    done += static_cast<std::size_t>(moved);
  }
  if (retrying([&] { return calls().fsync(target_descriptor_); }) != 0) fail_temporary(errno);
  give_name();
  // The rename itself lasts once the folder is on disk (a folder held by
  // O_PATH cannot be synced, and is not).
  retrying([&] { return calls().fsync(folder_descriptor_); });
}

// The temporary file becomes the target, through the folder held open.
void output_file::give_name() {
  signals_held held;
  if (unnamed_) {
    const std::string through_proc = "/proc/self/fd/" + std::to_string(target_descriptor_);
    std::string name;
    for (int tries = 0;; ++tries) {
      name = temporary_prefix + fresh_letters();
      int linked = retrying([&] {
        return calls().link_at(target_descriptor_, "", folder_descriptor_, name.c_str(),
                               AT_EMPTY_PATH);
      });
      // Without the capability AT_EMPTY_PATH asks for, the way through /proc.
      if (linked != 0 && errno == ENOENT) {
        linked = retrying([&] {
          return calls().link_at(AT_FDCWD, through_proc.c_str(), folder_descriptor_, name.c_str(),
                                 AT_SYMLINK_FOLLOW);
        });
      }
      if (linked == 0) break;
      if (errno != EEXIST || tries == most_name_tries) fail("cannot write", errno);
    }
    name_temporary(folder_descriptor_, name);
    unnamed_ = false;
  }
  if (retrying([&] {
        return calls().rename_at(folder_descriptor_, temporary_name.data(), folder_descriptor_,
                                 name_.c_str());
      }) != 0) {
    const int error_number = errno;
    remove_temporary();
    fail("cannot write", error_number);
  }
  temporary_folder = -1;
  committed_ = true;
}

void output_file::abandon() noexcept {
  signals_held held;
  if (!unnamed_) remove_temporary();
}

std::unique_ptr<pc::output_target> output_files::open(const std::string& name,
                                                      std::size_t header_bytes,
                                                      std::optional<pc::file_identity> input) {
  return std::make_unique<output_file>(name, header_bytes, input, standard_output_closed_);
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

void end_for_want_of_memory_on_terminate() {
  std::set_terminate(on_terminate);
}

bool standard_output_closed() {
  return system_calls.status_flags(STDOUT_FILENO) < 0 && errno == EBADF;
}

}  // namespace host
