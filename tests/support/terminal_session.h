// Pieces for tests that run a program on a pseudo-terminal: a session leader
// that stands in for the shell, a readable form of the terminal settings,
// waiting for a condition with a limit, and one run of a program on a
// terminal of its own.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"

namespace testing_support {

// Everything of the settings that a run may touch, readable in a failure.
inline std::string describe(const termios& settings) {
  std::ostringstream text;
  text << std::hex << "iflag " << settings.c_iflag << " oflag " << settings.c_oflag << " cflag "
       << settings.c_cflag << " lflag " << settings.c_lflag << " cc";
  for (const cc_t character : settings.c_cc) text << ' ' << static_cast<int>(character);
  return text.str();
}

inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A process's state letter from /proc: 'T' while it is stopped, '?' once it
// is gone. Read with read(): a process that ends between the open and the
// read fails the read with ESRCH, which std::ifstream throws for.
inline char process_state(pid_t pid) {
  const int stat = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY);
  if (stat < 0) return '?';
  char buffer[512];
  const ssize_t count = ::read(stat, buffer, sizeof buffer);
  ::close(stat);
  if (count <= 0) return '?';
  const std::string content(buffer, static_cast<std::size_t>(count));
  const auto after_name = content.rfind(") ");
  return after_name == std::string::npos || after_name + 2 >= content.size()
             ? '?'
             : content[after_name + 2];
}

// Appends to `output` whatever the terminal's master end holds now, without waiting.
inline void read_waiting_output(int master, std::string& output) {
  char buffer[4096];
  for (;;) {
    pollfd ready{.fd = master, .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, 0) != 1 || (ready.revents & POLLIN) == 0) return;
    const ssize_t count = ::read(master, buffer, sizeof buffer);
    if (count <= 0) return;
    output.append(buffer, static_cast<std::size_t>(count));
  }
}

// A program run on a pseudo-terminal of its own, in the foreground of a
// session whose leader stands in for the shell (testing_support::terminal). What is still
// running when the run is destroyed is killed by its process id.
class terminal_run {
 public:
  terminal_run() {
    opened_ = ::openpty(&master_, &slave_, nullptr, nullptr, nullptr) == 0;
    if (opened_) ::tcgetattr(slave_, &before_);
  }
  ~terminal_run() {
    kill_all();
    if (opened_) {
      ::close(master_);
      ::close(slave_);
    }
  }
  terminal_run(const terminal_run&) = delete;
  terminal_run& operator=(const terminal_run&) = delete;

  bool opened() const { return opened_; }

  // Starts `words` (the program's path first); with `output` its standard
  // output goes there instead of the terminal. Gives false when the program's
  // process was not seen within 10 s; a run that may end at once is not
  // looked for.
  bool start(std::vector<std::string> words, int output = -1, bool look_for_program = true) {
    output_.clear();
    program_ = -1;
    launch how = on_terminal(std::move(words), master_, slave_);
    if (output >= 0) how.output = stream::to(output);
    leader_ = child_process(how);
    if (!leader_.started()) return false;
    if (!look_for_program) return true;
    const pid_t leader = leader_.pid();
    return eventually([&] { return (program_ = child_of(leader)) > 1; }, std::chrono::seconds(10));
  }

  // Whether the run has taken the terminal (its mode is on) and printed
  // `text`, within `limit`.
  bool wait_for(const std::string& text,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return eventually(
        [&] {
          read_output();
          return output_.find(text) != std::string::npos && mode_is_on();
        },
        limit);
  }

  // The program's mode is on the terminal: non-canonical input.
  bool mode_is_on() const { return (settings().c_lflag & ICANON) == 0; }

  bool type(const std::string& keys) const {
    return ::write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  }

  // Whether the leader has ended, without waiting; `code` is then its exit
  // code (the program's code, or 128 and its signal).
  bool ended(int& code) {
    read_output();
    if (!leader_.started() || leader_.running()) return false;
    program_ = -1;
    read_output();
    const int status = leader_.status().value_or(-1);
    code = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    return true;
  }

  // The leader's exit code; -1 when it has not ended within the limit.
  int wait_for_end(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    int code = -1;
    if (!eventually([&] { return ended(code); }, limit)) return -1;
    return code;
  }

  // Kills the program and its leader by their process ids, if they still run.
  void kill_all() {
    if (!leader_.running()) return;
    if (program_ > 1) ::kill(program_, SIGKILL);
    leader_.kill_now();
    program_ = -1;
  }

  termios settings() const {
    termios now{};
    ::tcgetattr(slave_, &now);
    return now;
  }
  // The settings the terminal had when it was opened.
  const termios& before() const { return before_; }

  pid_t program() const { return program_; }
  const std::string& output() const { return output_; }
  void read_output() { read_waiting_output(master_, output_); }

 private:
  // Read with read(), as process_state() is.
  static pid_t child_of(pid_t parent) {
    const std::string path =
        "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
    const int children = ::open(path.c_str(), O_RDONLY);
    if (children < 0) return -1;
    char buffer[64];
    const ssize_t count = ::read(children, buffer, sizeof buffer - 1);
    ::close(children);
    if (count <= 0) return -1;
    buffer[count] = '\0';
    return static_cast<pid_t>(std::strtol(buffer, nullptr, 10));
  }

  bool opened_ = false;
  int master_ = -1;
  int slave_ = -1;
  child_process leader_;
  pid_t program_ = -1;
  termios before_{};
  std::string output_;
};

}  // namespace testing_support
