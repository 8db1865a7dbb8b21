/*
 * Puts scripted functions in the place of host's table of system calls, so that chosen calls fail,
 * move fewer bytes or run an action first, while the rest reach the real ones. Constructing the
 * object sorts the steps into one queue per kind of call, keeps the table it finds and installs
 * its own. Each scripted function then takes the front step of its queue and either sets errno and
 * returns -1 or goes on to the kept table. Destruction puts that table back and clears the queues.
 * All of this state is in one file-level object, so there can be one script at a time.
 */
#include "tests/support/scripted_system_calls.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <stdexcept>

#include "host/system_calls.h"

namespace fake {
namespace {

// Counted from the last enumerator: terminal is 24, so there are 25 queues. An enumerator added
// after it would index past the array unless this line names the new last one.
constexpr std::size_t call_count = static_cast<std::size_t>(system_call::terminal) + 1;

// Function pointers cannot carry the script, so it lives here.
struct script {
  bool active = false;
  // The table in force before the script. The real calls are made through it, because
  // host::system_calls leads back to the scripted functions while a script is installed.
  host::system_call_table found{};
  std::array<std::deque<scripted_step>, call_count> steps;
};
script current;

// The call's next step; the real call unchanged when its steps are used up.
scripted_step take(system_call call) {
  auto& queue = current.steps[static_cast<std::size_t>(call)];
  // This step has error number 0 and the largest possible `most`, so callers neither fail nor
  // shorten the request.
  if (queue.empty()) return {.call = call};
  // Copied and removed before `first` runs: a scripted call of the same kind made from inside it
  // gets the following step, not this one again.
  const scripted_step next = queue.front();
  queue.pop_front();
  // Runs for failing steps too, and before the caller sets errno, so that nothing done in here can
  // overwrite the scripted error.
  if (next.first) next.first();
  return next;
}

// Makes the real call (`found`) unless the step says the call fails.
template <typename Call, typename... Arguments>
auto unless_failing(system_call call, Call found, Arguments... arguments) {
  // The step's `most` is not looked at here; the four calls that move bytes have functions of
  // their own for that.
  const scripted_step next = take(call);
  using result = decltype(found(arguments...));
  if (next.error_number != 0) {
    errno = next.error_number;
    return result{-1};
  }
  return found(arguments...);
}

// A short count comes from a smaller real request: with `most` 10, a read of 512 asks for 10, and
// the bytes after those stay for the caller's next read.
ssize_t scripted_read(int descriptor, void* buffer, std::size_t count) {
  const scripted_step next = take(system_call::read);
  if (next.error_number != 0) {
    errno = next.error_number;
    return -1;
  }
  return current.found.read(descriptor, buffer, std::min(count, next.most));
}

ssize_t scripted_write(int descriptor, const void* buffer, std::size_t count) {
  const scripted_step next = take(system_call::write);
  if (next.error_number != 0) {
    errno = next.error_number;
    return -1;
  }
  return current.found.write(descriptor, buffer, std::min(count, next.most));
}

ssize_t scripted_pread(int descriptor, void* buffer, std::size_t count, off_t offset) {
  const scripted_step next = take(system_call::pread);
  if (next.error_number != 0) {
    errno = next.error_number;
    return -1;
  }
  return current.found.pread(descriptor, buffer, std::min(count, next.most), offset);
}

ssize_t scripted_pwrite(int descriptor, const void* buffer, std::size_t count, off_t offset) {
  const scripted_step next = take(system_call::pwrite);
  if (next.error_number != 0) {
    errno = next.error_number;
    return -1;
  }
  return current.found.pwrite(descriptor, buffer, std::min(count, next.most), offset);
}

// Lambdas without captures convert to the plain function pointers of the table. The entries must
// stay in the order in which the table declares its members, as designated initializers require.
const host::system_call_table scripted{
    .open =
        [](const char* name, int flags, mode_t mode) {
          // The kept table is looked up at each call, as it is still empty when this constant is
          // built. The enumerator and the member must name the same call, or steps would be taken
          // from another call's queue.
          return unless_failing(system_call::open, current.found.open, name, flags, mode);
        },
    .close =
        [](int descriptor) {
          return unless_failing(system_call::close, current.found.close, descriptor);
        },
    .read = scripted_read,
    .write = scripted_write,
    .lseek =
        [](int descriptor, off_t offset, int whence) {
          return unless_failing(system_call::lseek, current.found.lseek, descriptor, offset,
                                whence);
        },
    .stat =
        [](const char* name, struct stat* status) {
          return unless_failing(system_call::stat, current.found.stat, name, status);
        },
    .fstat =
        [](int descriptor, struct stat* status) {
          return unless_failing(system_call::fstat, current.found.fstat, descriptor, status);
        },
    .poll =
        [](pollfd* requests, nfds_t count, int timeout_ms) {
          return unless_failing(system_call::poll, current.found.poll, requests, count, timeout_ms);
        },
    .bytes_waiting =
        [](int descriptor, int* count) {
          return unless_failing(system_call::bytes_waiting, current.found.bytes_waiting, descriptor,
                                count);
        },
    .status_flags =
        [](int descriptor) {
          return unless_failing(system_call::status_flags, current.found.status_flags, descriptor);
        },
    .pread = scripted_pread,
    .pwrite = scripted_pwrite,
    .fsync =
        [](int descriptor) {
          return unless_failing(system_call::fsync, current.found.fsync, descriptor);
        },
    .fchmod =
        [](int descriptor, mode_t mode) {
          return unless_failing(system_call::fchmod, current.found.fchmod, descriptor, mode);
        },
    .lstat =
        [](const char* name, struct stat* status) {
          return unless_failing(system_call::lstat, current.found.lstat, name, status);
        },
    .readlink =
        [](const char* name, char* buffer, std::size_t size) {
          return unless_failing(system_call::readlink, current.found.readlink, name, buffer, size);
        },
    .statfs =
        [](const char* name, struct statfs* status) {
          return unless_failing(system_call::statfs, current.found.statfs, name, status);
        },
    .set_status_flags =
        [](int descriptor, int flags) {
          return unless_failing(system_call::set_status_flags, current.found.set_status_flags,
                                descriptor, flags);
        },
    .open_at =
        [](int folder, const char* name, int flags, mode_t mode) {
          return unless_failing(system_call::open_at, current.found.open_at, folder, name, flags,
                                mode);
        },
    .stat_at =
        [](int folder, const char* name, struct stat* status, int flags) {
          return unless_failing(system_call::stat_at, current.found.stat_at, folder, name, status,
                                flags);
        },
    .access_at =
        [](int folder, const char* name, int mode) {
          return unless_failing(system_call::access_at, current.found.access_at, folder, name,
                                mode);
        },
    .link_at =
        [](int from_folder, const char* from, int to_folder, const char* to, int flags) {
          return unless_failing(system_call::link_at, current.found.link_at, from_folder, from,
                                to_folder, to, flags);
        },
    .rename_at =
        [](int from_folder, const char* from, int to_folder, const char* to) {
          return unless_failing(system_call::rename_at, current.found.rename_at, from_folder, from,
                                to_folder, to);
        },
    .unlink_at =
        [](int folder, const char* name, int flags) {
          return unless_failing(system_call::unlink_at, current.found.unlink_at, folder, name,
                                flags);
        },
    .terminal =
        [](int descriptor) {
          return unless_failing(system_call::terminal, current.found.terminal, descriptor);
        },
};

}  // namespace

// A count of 0 is accepted: the real read is then asked for no bytes and gives 0, as at the end of
// a file.
scripted_step moves_at_most(system_call call, std::size_t count) {
  if (call != system_call::read && call != system_call::write && call != system_call::pread &&
      call != system_call::pwrite) {
    // For other calls the limit would be ignored without a word, so the mistake is reported while
    // the script is being written.
    throw std::invalid_argument("only read, write, pread and pwrite move bytes");
  }
  return {.call = call, .most = count};
}

// Order is kept only among steps of the same call. Given a failing read, a failing write and a
// read of at most 3 bytes, the first read fails and the second is shortened, whether the write
// comes before, between or after them.
scripted_system_calls::scripted_system_calls(const std::vector<scripted_step>& steps) {
  // Thrown before anything is changed; as the destructor of an unfinished object does not run, the
  // script already installed stays in force.
  if (current.active) throw std::logic_error("one script of system calls at a time");
  current.active = true;
  for (const scripted_step& step : steps) {
    current.steps[static_cast<std::size_t>(step.call)].push_back(step);
  }
  // Must come before the replacement: saved afterwards, the kept table would be the scripted one
  // and each call would call itself without end.
  current.found = host::system_calls;
  host::system_calls = scripted;
}

scripted_system_calls::~scripted_system_calls() {
  // Restored first, since the next line empties the kept table along with any steps not taken, and
  // lets another script begin.
  host::system_calls = current.found;
  current = script{};
}

// Has to be asked while the object lives, because destruction empties the queues. A script without
// steps counts as used up from the start.
bool scripted_system_calls::used_up() const {
  return std::all_of(current.steps.begin(), current.steps.end(),
                     [](const auto& queue) { return queue.empty(); });
}

}  // namespace fake
