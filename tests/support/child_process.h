// A program started for a test and ended by its process id: the program under
// test, the probes, the servers and their recorders, the tools the tests
// compare with, the busy loops. Whoever owns one stops it, and the destructor
// does so when a test leaves early.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

using environment = std::map<std::string, std::string>;

// Where one of the child's standard streams goes. A path is opened for
// reading as standard input, and created or truncated as output.
struct stream {
  enum class kind { file, inherited, closed, pipe, descriptor };
  stream(const char* file) : path(file) {}             // NOLINT: a path reads as a stream
  stream(std::string file) : path(std::move(file)) {}  // NOLINT
  static stream inherited() { return stream(kind::inherited); }
  static stream closed() { return stream(kind::closed); }
  // A pipe whose other end the parent holds (child_process::pipe_end).
  static stream pipe() { return stream(kind::pipe); }
  // A descriptor of the caller's, duplicated onto the stream.
  static stream to(int descriptor) {
    stream made(kind::descriptor);
    made.descriptor = descriptor;
    return made;
  }

  kind how = kind::file;
  std::string path;
  int descriptor = -1;

 private:
  explicit stream(kind made) : how(made) {}
};

// A pseudo-terminal for the run: a session leader stands in for the shell,
// with the terminal as its controlling terminal, and runs the program in a
// process group of its own, in the foreground or not; the leader ends with
// the program's exit code, or 128 and the signal that ended it.
struct terminal {
  int master = -1;
  int slave = -1;
  bool foreground = true;
};

struct launch {
  std::vector<std::string> words{};  // the program (found on PATH without a '/') and its arguments
  // The whole environment: built from nothing, so that nothing of the
  // caller's own session (its sound server, its bus, its settings) leaks into
  // a run; with `keep_environment`, the changes to the caller's.
  environment variables{};
  bool keep_environment = false;
  std::vector<std::string> unset{};  // with keep_environment
  std::string directory{};           // the working directory; "" keeps the caller's
  // Every signal starts at its default action and none is blocked, as from a
  // shell, but for these, which start ignored.
  std::vector<int> ignored_signals{};
  // With a terminal the standard streams left inherited are the terminal.
  std::optional<terminal> on_terminal{};
  // Run in the child just before the exec (a limit, say): async-signal-safe calls only.
  std::function<void()> before_exec{};
  stream input = "/dev/null";
  stream output = "/dev/null";
  stream errors = "/dev/null";
};

// A launch of `words` with the caller's environment, but for what `change`
// sets, and the caller's standard streams.
launch with_callers_environment(std::vector<std::string> words, environment change = {});

// A launch of `words` on the terminal whose ends are `master` and `slave`,
// with the caller's environment.
launch on_terminal(std::vector<std::string> words, int master, int slave, bool foreground = true);

// The full path of `program` on PATH, or "" when it is not there.
std::string find_program(const std::string& program);

class child_process {
 public:
  child_process() = default;
  // Starts the program; `started()` tells whether the fork worked and the
  // program was found (an exec that fails ends the child with 127).
  explicit child_process(const launch& how);
  // A child that runs `body` and exits with its result, without an exec.
  static child_process run_in_child(const std::function<int()>& body);
  ~child_process();
  child_process(child_process&& other) noexcept;
  child_process& operator=(child_process&& other) noexcept;
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  bool started() const { return pid_ > 0 || status_.has_value(); }
  pid_t pid() const { return pid_; }
  // The parent's end of a standard stream given as stream::pipe(): the read
  // end of the output's (or the errors') pipe, the write end of the input's.
  int pipe_end() const { return pipe_end_; }
  // Everything left to read from pipe_end(), until the child closes it.
  std::string read_pipe_to_end();
  // Whether it has not ended yet (it is reaped when it has).
  bool running();
  // Its wait status once it has ended within `limit`; nothing if it still runs.
  std::optional<int> wait_for(std::chrono::milliseconds limit);
  // Its wait status, however long that takes.
  int wait();
  // `first_signal` (SIGTERM), up to `grace` for it to end, then SIGKILL;
  // reaped either way. Gives its wait status (or the last one seen).
  int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000),
           int first_signal = SIGTERM) noexcept;
  // SIGKILL at once, and reaped.
  int kill_now() noexcept;
  // Sends `signal_number` to it while it runs.
  void signal(int signal_number) const;
  std::optional<int> status() const { return status_; }

 private:
  bool reap(bool block) noexcept;
  void close_pipe() noexcept;

  pid_t pid_ = -1;
  int pipe_end_ = -1;
  std::optional<int> status_;
};

// The exit code of a wait status, 128 + the signal for a run ended by one.
int exit_code_of(int status);

// A program's standard output and exit code (a shell's `$(...)`), run with
// the caller's environment, standard input on /dev/null and its errors to
// `errors`, where the caller's go unless told.
struct output_and_code {
  std::string output;
  int code = -1;
};
output_and_code output_of(const std::vector<std::string>& words,
                          const stream& errors = stream::inherited());

// Whether `program` is on PATH.
inline bool have_program(const std::string& program) {
  return !find_program(program).empty();
}

}  // namespace testing_support
