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

// Runs in a child: becomes the session leader of the pseudo-terminal and
// stands in for the shell, with the program in a process group of its own, in
// the foreground or not, its standard output on `output` when that is not -1.
// As an interactive shell does, it starts the program with the signals'
// default actions and none blocked, whatever the tests were started with (a
// background job of a script, or nohup, has INT, QUIT or HUP ignored, and the
// program keeps an ignored signal ignored). Ends with the program's exit code,
// or 128 and the signal that ended it. Only async-signal-safe calls until the
// exec.
[[noreturn]] inline void lead_session(int master, int slave, char** argv, bool foreground,
                                      int output = -1) {
  ::setsid();
  if (::ioctl(slave, TIOCSCTTY, 0) != 0) ::_exit(120);
  for (const int standard : {0, 1, 2}) ::dup2(slave, standard);
  ::close(master);
  if (slave > 2) ::close(slave);
  const pid_t program = ::fork();
  if (program == 0) {
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    for (const int signal_number : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP, SIGCONT, SIGPIPE}) {
      ::sigaction(signal_number, &by_default, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::setpgid(0, 0);
    if (foreground) {
      sigset_t quiet;
      sigset_t previous;
      sigemptyset(&quiet);
      sigaddset(&quiet, SIGTTOU);
      ::sigprocmask(SIG_BLOCK, &quiet, &previous);
      ::tcsetpgrp(0, ::getpid());
      ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    }
    if (output >= 0) ::dup2(output, 1);
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  ::setpgid(program, program);
  int status = 0;
  while (::waitpid(program, &status, 0) < 0) {
    if (errno != EINTR) ::_exit(121);
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// A program run on a pseudo-terminal of its own, in the foreground of a
// session whose leader stands in for the shell (lead_session). What is still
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
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    leader_ = ::fork();
    if (leader_ == 0) lead_session(master_, slave_, argv.data(), true, output);
    if (leader_ < 0) return false;
    if (!look_for_program) return true;
    return eventually([&] { return (program_ = child_of(leader_)) > 1; }, std::chrono::seconds(10));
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
    int status = 0;
    if (leader_ <= 0 || ::waitpid(leader_, &status, WNOHANG) != leader_) return false;
    leader_ = -1;
    program_ = -1;
    read_output();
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
    if (leader_ <= 0) return;
    if (program_ > 1) ::kill(program_, SIGKILL);
    ::kill(leader_, SIGKILL);
    ::waitpid(leader_, nullptr, 0);
    leader_ = -1;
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
  pid_t leader_ = -1;
  pid_t program_ = -1;
  termios before_{};
  std::string output_;
};

}  // namespace testing_support
