// Pieces for tests that run a program on a pseudo-terminal: a session leader
// that stands in for the shell, a readable form of the terminal settings, and
// waiting for a condition with a limit.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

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

// A process's state letter from /proc: 'T' while it is stopped.
inline char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content((std::istreambuf_iterator<char>(stat)), {});
  const auto after_name = content.rfind(") ");
  return after_name == std::string::npos ? '?' : content[after_name + 2];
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
// Ends with the program's exit code, or 128 and the signal that ended it.
// Only async-signal-safe calls until the exec.
[[noreturn]] inline void lead_session(int master, int slave, char** argv, bool foreground,
                                      int output = -1) {
  ::setsid();
  if (::ioctl(slave, TIOCSCTTY, 0) != 0) ::_exit(120);
  for (const int standard : {0, 1, 2}) ::dup2(slave, standard);
  ::close(master);
  if (slave > 2) ::close(slave);
  const pid_t program = ::fork();
  if (program == 0) {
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

}  // namespace testing_support
