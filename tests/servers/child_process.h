// A program started for a test and ended by its process id: the servers, the
// recorders, the program under test, the busy loops. Whoever owns one stops
// it, and the destructor does so when a test leaves early.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sound_servers {

// An environment built from nothing, so that nothing of the caller's own
// session (its sound server, its bus, its settings) leaks into a run.
using environment = std::map<std::string, std::string>;

struct launch {
  std::vector<std::string> words;  // the program (found on PATH) and its arguments
  environment variables;
  std::string input = "/dev/null";
  std::string output = "/dev/null";  // standard output, created or truncated
  std::string errors = "/dev/null";  // standard error, created or truncated
};

// The full path of `program` on PATH, or "" when it is not there.
std::string find_program(const std::string& program);

class child_process {
 public:
  child_process() = default;
  // Starts the program; `started()` tells whether the fork and exec worked.
  explicit child_process(const launch& how);
  // A child that runs `body` and exits with its result, without an exec.
  static child_process fork_running(int (*body)());
  ~child_process() { stop(); }
  child_process(child_process&& other) noexcept;
  child_process& operator=(child_process&& other) noexcept;
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Whether it has not ended yet (it is reaped when it has).
  bool running();
  // Its wait status once it has ended within `limit`; nothing if it still runs.
  std::optional<int> wait_for(std::chrono::milliseconds limit);
  // `first_signal` (SIGTERM), up to `grace` for it to end, then SIGKILL;
  // reaped either way. Gives its wait status (or the last one seen).
  int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000),
           int first_signal = SIGTERM) noexcept;
  // SIGKILL at once, and reaped.
  int kill_now() noexcept;
  std::optional<int> status() const { return status_; }

 private:
  bool reap(bool block) noexcept;

  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The exit code of a wait status, 128 + the signal for a run ended by one.
int exit_code_of(int status);

}  // namespace sound_servers
