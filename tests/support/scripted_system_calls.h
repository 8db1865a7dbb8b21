// host/'s system calls following a script, for the tests of how the DOS
// services answer a failure or a short count that a real file seldom gives.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace fake {

enum class system_call {
  open,
  close,
  read,
  write,
  lseek,
  stat,
  fstat,
  poll,
  bytes_waiting,
  status_flags,
  pread,
  pwrite,
  fsync,
  fchmod,
  lstat,
  readlink,
  statfs,
  set_status_flags,
  open_at,
  stat_at,
  access_at,
  link_at,
  rename_at,
  unlink_at,
  terminal,
};

// One call's turn in the script: it fails, or it is the real call asked to
// move fewer bytes.
struct scripted_step {
  system_call call;
  int error_number = 0;  // the call fails with this errno value; 0: the real call is made
  std::size_t most = std::numeric_limits<std::size_t>::max();
  // Done just before the call: what another process does to the files meanwhile.
  std::function<void()> first{};
};

inline scripted_step fails(system_call call, int error_number) {
  return {.call = call, .error_number = error_number};
}
// The real call, made once `meanwhile` has changed the files.
inline scripted_step after(std::function<void()> meanwhile, system_call call) {
  return {.call = call, .first = std::move(meanwhile)};
}
// Only read, write, pread and pwrite move bytes.
scripted_step moves_at_most(system_call call, std::size_t count);

// While the object lives, each call takes the next of its own steps, in the
// order given; once they are used up it behaves as the real call again. The
// calls found on construction are put back on destruction. One at a time.
class scripted_system_calls {
 public:
  explicit scripted_system_calls(const std::vector<scripted_step>& steps);
  ~scripted_system_calls();
  scripted_system_calls(const scripted_system_calls&) = delete;
  scripted_system_calls& operator=(const scripted_system_calls&) = delete;

  // Whether every step has been taken: a service that made its calls some
  // other way would otherwise pass a test without meeting the script.
  bool used_up() const;
};

}  // namespace fake
