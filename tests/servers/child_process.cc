/*
 * Starts programs and functions in child processes and sees that each is ended and reaped. The
 * constructor prepares all strings before the fork, and the child then sets up its signals and
 * streams and calls execve. Every wait goes through reap(), which clears pid_ and keeps the
 * status; running(), wait_for(), stop() and kill_now() build on it. A pid_ of -1 means there is no
 * child to signal or wait for.
 */
#include "tests/servers/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace sound_servers {
namespace {

using namespace std::chrono_literals;

// The check for a regular file is needed because a directory can pass the X_OK test too.
bool executable(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// Only async-signal-safe calls: the child of a fork in a process that may
// have threads.
[[noreturn]] void become(const char* program, char** argv, char** envp, const launch& how) {
  // Gone with the test: a crashed or killed test leaves no server behind.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A blocked signal stays blocked across fork and exec, so with the caller's mask a program might
  // never receive the SIGTERM that stop() sends.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const int input = ::open(how.input.c_str(), O_RDONLY);
  const int output = ::open(how.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int errors = ::open(how.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (input < 0 || output < 0 || errors < 0) ::_exit(126);
  ::dup2(input, 0);
  ::dup2(output, 1);
  ::dup2(errors, 2);
  for (const int descriptor : {input, output, errors}) {
    // A descriptor from 0 to 2 is one of the standard streams by now and has to stay open.
    if (descriptor > 2) ::close(descriptor);
  }
  ::execve(program, argv, envp);
  ::_exit(127);
}

}  // namespace

std::string find_program(const std::string& program) {
  // A name with a slash is not looked up on PATH, just checked and given back as it is.
  if (program.find('/') != std::string::npos) return executable(program) ? program : "";
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = folder + "/" + program;
    if (!folder.empty() && executable(candidate)) return candidate;
  }
  return "";
}

child_process::child_process(const launch& how) {
  const std::string program = find_program(how.words.at(0));
  if (program.empty()) return;
  // Copied because execve takes pointers to writable text. Nothing may be added to `words` once
  // argv points into it.
  std::vector<std::string> words = how.words;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> settings;
  for (const auto& [name, value] : how.variables) settings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& setting : settings) envp.push_back(setting.data());
  envp.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) become(program.c_str(), argv.data(), envp.data(), how);
  pid_ = child;
}

child_process child_process::fork_running(int (*body)()) {
  child_process made;
  const pid_t child = ::fork();
  // The child ends by _exit, so it does not run the exit handlers or flush the stdio buffers it
  // inherited from the test.
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::_exit(body());
  }
  made.pid_ = child;
  return made;
}

child_process::child_process(child_process&& other) noexcept
    : pid_(other.pid_), status_(other.status_) {
  other.pid_ = -1;
}

child_process& child_process::operator=(child_process&& other) noexcept {
  if (this != &other) {
    // The child held so far is ended before its id is overwritten, or nobody would reap it.
    stop();
    pid_ = other.pid_;
    status_ = other.status_;
    other.pid_ = -1;
  }
  return *this;
}

bool child_process::reap(bool block) noexcept {
  if (pid_ <= 0) return true;
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (got == pid_) {
      status_ = status;
      pid_ = -1;
      return true;
    }
    if (got == 0) return false;
    if (errno != EINTR) {
      // Forgetting the id also keeps a later stop() from signalling another process that has been
      // given the same number.
      pid_ = -1;  // not ours to wait for any more
      return true;
    }
  }
}

bool child_process::running() {
  return !reap(false);
}

std::optional<int> child_process::wait_for(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The child is polled before the clock is read, so even a limit of zero notices one that has
  // already ended.
  while (!reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(2ms);
  }
  return status_;
}

int child_process::stop(std::chrono::milliseconds grace, int first_signal) noexcept {
  if (pid_ > 0) {
    ::kill(pid_, first_signal);
    // wait_for is not noexcept and this function is, so an exception ends in kill_now() instead of
    // std::terminate.
    try {
      if (!wait_for(grace)) kill_now();
    } catch (...) {
      kill_now();
    }
  }
  return status_.value_or(0);
}

int child_process::kill_now() noexcept {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  return status_.value_or(0);
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL, signal 9, gives 137, as a shell would report it.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace sound_servers
