/*
 * Launches programs with fork and execve, can hold a pipe to one of their standard streams, and
 * collects their wait status. The parent prepares argv, the environment and the pipe; the child
 * then sets signals, directory and streams before it replaces itself. A positive pid_ means a
 * child still to be waited for. reap collects it, keeps the status and sets pid_ back to -1, so
 * waiting or stopping again later does nothing.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <thread>

extern char** environ;

namespace testing_support {
namespace {

using namespace std::chrono_literals;

bool executable(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// What the child does, made before the fork: after it, in a process that
// may have threads, only async-signal-safe calls.
struct prepared {
  std::string program;
  std::vector<std::string> words;
  std::vector<std::string> settings;
  // Points into words, as envp does into settings: neither vector may change after the pointers
  // are taken.
  std::vector<char*> argv;
  std::vector<char*> envp;
  int pipe_child_end = -1;
  int pipe_stream = -1;
};

// Later steps win: the caller's settings, then unset, then variables, so a name in both unset and
// variables ends up set.
void fill_environment(const launch& how, prepared& made) {
  environment whole;
  if (how.keep_environment) {
    for (char** setting = environ; *setting != nullptr; ++setting) {
      const std::string text = *setting;
      const auto equals = text.find('=');
      if (equals != std::string::npos)
        whole.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    for (const std::string& name : how.unset) whole.erase(name);
  }
  for (const auto& [name, value] : how.variables) whole[name] = value;
  for (const auto& [name, value] : whole) made.settings.push_back(name + "=" + value);
  // Taken in a loop of its own, because a growing settings moves its strings and would leave
  // earlier pointers dangling.
  for (std::string& setting : made.settings) made.envp.push_back(setting.data());
  made.envp.push_back(nullptr);
}

// Puts `how` on standard stream `number`; false when that fails.
bool place(const stream& how, int number, const prepared& made) {
  switch (how.how) {
    case stream::kind::inherited: return true;
    case stream::kind::closed: ::close(number); return true;
    // dup2 leaves close-on-exec off on the copy, so the pipe stays open here across the exec.
    case stream::kind::pipe: return ::dup2(made.pipe_child_end, number) == number;
    // With the output already placed, to(1) for the errors sends them where the output goes, like
    // 2>&1.
    case stream::kind::descriptor: return ::dup2(how.descriptor, number) == number;
    case stream::kind::file: {
      const int opened = number == 0 ? ::open(how.path.c_str(), O_RDONLY)
                                     : ::open(how.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (opened < 0) return false;
      // open gives the lowest free number, which is the wanted one if that stream was closed;
      // closing it would undo the placing.
      if (opened == number) return true;
      const bool placed = ::dup2(opened, number) == number;
      ::close(opened);
      return placed;
    }
  }
  return false;
}

// An exec keeps ignored signals ignored and the mask as it was, so both have to be reset here.
void start_as_from_a_shell(const launch& how) {
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    ::sigaction(signal_number, &by_default, nullptr);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (const int signal_number : how.ignored_signals) ::sigaction(signal_number, &ignore, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The exit code tells the step that failed: 120 the directory, 126 a stream, 127 the exec. _exit
// leaves out the exit handlers and stdio buffers copied from the parent.
[[noreturn]] void become(const launch& how, const prepared& made) {
  start_as_from_a_shell(how);
  // Before the streams, so their relative paths count from the new directory.
  if (!how.directory.empty() && ::chdir(how.directory.c_str()) != 0) ::_exit(120);
  if (!place(how.input, 0, made) || !place(how.output, 1, made) || !place(how.errors, 2, made)) {
    ::_exit(126);
  }
  if (made.pipe_child_end > 2) ::close(made.pipe_child_end);
  if (how.before_exec) how.before_exec();
  ::execve(made.program.c_str(), made.argv.data(), made.envp.data());
  ::_exit(127);
}

// The session leader on the terminal, standing in for an interactive shell.
[[noreturn]] void lead_session(const launch& how, const prepared& made) {
  const terminal& on = *how.on_terminal;
  ::setsid();
  if (::ioctl(on.slave, TIOCSCTTY, 0) != 0) ::_exit(120);
  for (const int standard : {0, 1, 2}) ::dup2(on.slave, standard);
  ::close(on.master);
  if (on.slave > 2) ::close(on.slave);
  // Both sides set the program's group, so it is there whichever runs first.
  const pid_t program = ::fork();
  if (program == 0) {
    ::setpgid(0, 0);
    // tcsetpgrp from a background group raises SIGTTOU, which would stop the program before it
    // began; blocked, the call goes through.
    if (on.foreground) {
      sigset_t quiet;
      sigset_t previous;
      sigemptyset(&quiet);
      sigaddset(&quiet, SIGTTOU);
      ::sigprocmask(SIG_BLOCK, &quiet, &previous);
      ::tcsetpgrp(0, ::getpid());
      ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    }
    become(how, made);
  }
  ::setpgid(program, program);
  int status = 0;
  while (::waitpid(program, &status, 0) < 0) {
    if (errno != EINTR) ::_exit(121);
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace

launch with_callers_environment(std::vector<std::string> words, environment change) {
  launch how;
  how.words = std::move(words);
  how.variables = std::move(change);
  how.keep_environment = true;
  how.input = stream::inherited();
  how.output = stream::inherited();
  how.errors = stream::inherited();
  return how;
}

launch on_terminal(std::vector<std::string> words, int master, int slave, bool foreground) {
  launch how = with_callers_environment(std::move(words));
  how.on_terminal = terminal{.master = master, .slave = slave, .foreground = foreground};
  return how;
}

std::string find_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return executable(program) ? program : "";
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = folder + "/" + program;
    // An empty entry would give /program in the root folder, so it is passed over.
    if (!folder.empty() && executable(candidate)) return candidate;
  }
  return "";
}

// Returning early leaves pid_ at -1 and no status, which started() reports as false. An empty
// words throws out_of_range from at(0).
child_process::child_process(const launch& how) {
  prepared made;
  made.program = find_program(how.words.at(0));
  if (made.program.empty()) return;
  made.words = how.words;
  for (std::string& word : made.words) made.argv.push_back(word.data());
  made.argv.push_back(nullptr);
  fill_environment(how, made);
  // The first pipe stream makes the pipe; output and errors both given as pipe() share its write
  // end, so their text arrives mixed.
  for (const stream* each : {&how.input, &how.output, &how.errors}) {
    if (each->how != stream::kind::pipe) continue;
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    const bool reading = each == &how.input;
    made.pipe_child_end = reading ? ends[0] : ends[1];
    pipe_end_ = reading ? ends[1] : ends[0];
    break;  // one pipe a run
  }
  const pid_t child = ::fork();
  if (child == 0) {
    // Gone with the test: a crashed or killed test leaves nothing behind.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (how.on_terminal) lead_session(how, made);
    become(how, made);
  }
  // While the parent held this write end, read_pipe_to_end would never see the end.
  if (made.pipe_child_end >= 0) ::close(made.pipe_child_end);
  if (child < 0) {
    close_pipe();
    return;
  }
  pid_ = child;
}

child_process child_process::run_in_child(const std::function<int()>& body) {
  child_process made;
  const pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::_exit(body());
  }
  made.pid_ = child;
  return made;
}

child_process::~child_process() {
  stop();
  close_pipe();
}

child_process::child_process(child_process&& other) noexcept
    : pid_(other.pid_), pipe_end_(other.pipe_end_), status_(other.status_) {
  // Emptied, so the source's destructor neither signals the child nor closes the pipe.
  other.pid_ = -1;
  other.pipe_end_ = -1;
}

child_process& child_process::operator=(child_process&& other) noexcept {
  if (this != &other) {
    stop();
    close_pipe();
    pid_ = other.pid_;
    pipe_end_ = other.pipe_end_;
    status_ = other.status_;
    other.pid_ = -1;
    other.pipe_end_ = -1;
  }
  return *this;
}

void child_process::close_pipe() noexcept {
  if (pipe_end_ >= 0) ::close(pipe_end_);
  pipe_end_ = -1;
}

// Ends once every copy of the write end is closed, including those the program's own children
// hold; a read error ends it too, with the text so far.
std::string child_process::read_pipe_to_end() {
  std::string text;
  char buffer[4096];
  while (pipe_end_ >= 0) {
    const ssize_t count = ::read(pipe_end_, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  return text;
}

// True means nothing is left to wait for, even if no status was got; false means it still runs,
// which only a non-blocking call can answer.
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
      pid_ = -1;  // not ours to wait for any more
      return true;
    }
  }
}

bool child_process::running() {
  return !reap(false);
}

// Looks every 2 ms, and once before testing the deadline, so a limit of 0 still reports a child
// that has ended.
std::optional<int> child_process::wait_for(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(2ms);
  }
  return status_;
}

int child_process::wait() {
  reap(true);
  return status_.value_or(0);
}

int child_process::stop(std::chrono::milliseconds grace, int first_signal) noexcept {
  // A child keeps its process id until it is reaped, so a positive pid_ does not name a process
  // that took the number over.
  if (pid_ > 0) {
    ::kill(pid_, first_signal);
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

void child_process::signal(int signal_number) const {
  if (pid_ > 0) ::kill(pid_, signal_number);
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

output_and_code output_of(const std::vector<std::string>& words, const stream& errors) {
  launch how = with_callers_environment(words);
  how.input = "/dev/null";
  how.errors = errors;
  how.output = stream::pipe();
  child_process run(how);
  output_and_code result;
  if (!run.started()) return result;
  // Read before waiting: a program with more output than the pipe holds would block, and wait
  // would never return.
  result.output = run.read_pipe_to_end();
  result.code = exit_code_of(run.wait());
  return result;
}

}  // namespace testing_support
