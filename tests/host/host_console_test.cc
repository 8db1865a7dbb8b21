// The console on a real terminal (a pseudo-terminal, with a small program
// that sets it up as the player does and waits out one silence) and
// silences with standard input redirected.
#include "host/host_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dosio/dos_services.h"
#include "host/host_dos.h"
#include "host/monotonic_clock.h"
#include "runtime/operation_stack.h"
#include "speaker/clock.h"
#include "speaker/voc_pc.h"
#include "tests/support/terminal_session.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

using testing_support::describe;
using testing_support::eventually;
using testing_support::process_state;

// Holds both ends of a pseudo-terminal and the settings it had before a child ran. Tests type at
// the master end, read the mode through the slave end, and compare it with before_ once the child
// has stopped or ended.
class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    before_ = settings();
    // A cleared ICANON or ECHO later shows that the probe took the terminal only if both bits were
    // set to begin with.
    ASSERT_NE(before_.c_lflag & ICANON, 0u);
    ASSERT_NE(before_.c_lflag & ECHO, 0u);
  }

  void TearDown() override {
    // The child goes first, so that nothing started by the test still runs on the terminal when
    // its two ends are closed.
    stop_leftovers();
    ::close(master_);
    ::close(slave_);
  }

  termios settings() const {
    termios now{};
    ::tcgetattr(slave_, &now);
    return now;
  }

  void start(const std::vector<std::string>& arguments, bool foreground = true) {
    // One test may start several probes in turn. The old child is ended and its output dropped, or
    // the wait below would find the earlier "ready " line and return the pid of a process that is
    // gone.
    stop_leftovers();
    output_.clear();
    std::vector<std::string> words = {CONSOLE_PROBE};
    words.insert(words.end(), arguments.begin(), arguments.end());
    leader_ = testing_support::child_process(
        testing_support::on_terminal(std::move(words), master_, slave_, foreground));
    ASSERT_TRUE(leader_.started());
    // The comma expression reads new output first and then looks for the line. Once it holds,
    // probe() has a pid.
    ASSERT_TRUE(eventually([&] { return read_output(), line_after("ready ") >= 0; }, 10s))
        << output_;
  }

  // The bytes enter at the master end and so pass through the terminal's input handling: with ISIG
  // set, \x03 and \x1a become signals, not data.
  void type(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // The leader's exit code, or -1 when it has not ended within the limit.
  int wait_for_end(milliseconds limit) {
    // Output is read on each round, so a child with much to write does not block on a full
    // terminal buffer. The read after the loop collects what came between the last round's read
    // and the end.
    const bool ended = eventually(
        [&] {
          read_output();
          return !leader_.running();
        },
        limit);
    if (!ended) return -1;
    read_output();
    const int status = leader_.status().value_or(-1);
    // -2 keeps an end that was not a normal exit apart from the -1 of a timeout.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  }

  // The number after `word` on a complete line of the probe's output, or -1.
  long line_after(const std::string& word) const {
    const auto found = output_.find(word);
    if (found == std::string::npos) return -1;
    // Without the line end the number may be cut off: "ready 12" could be the first part of "ready
    // 1234".
    const auto end = output_.find('\n', found);
    if (end == std::string::npos) return -1;
    return std::atol(output_.c_str() + found + word.size());
  }

  pid_t probe() const { return static_cast<pid_t>(line_after("ready ")); }

  // Never kill(-1, ...): that would signal every process of the user.
  void signal_probe(int signal_number) const {
    ASSERT_GT(probe(), 1);
    ASSERT_EQ(::kill(probe(), signal_number), 0);
  }

  void expect_settings_as_before() const { EXPECT_EQ(describe(settings()), describe(before_)); }

  void read_output() { testing_support::read_waiting_output(master_, output_); }

  void stop_leftovers() {
    if (!leader_.running()) return;
    // The pid comes from the probe's output and is -1 until its ready line is complete, hence the
    // test before the kill.
    if (probe() > 1) ::kill(probe(), SIGKILL);
    leader_.kill_now();
  }

  int master_ = -1;
  int slave_ = -1;
  testing_support::child_process leader_;
  std::string output_;
  termios before_{};
};

TEST_F(Terminal, KeyTypedDuringALongSilenceEndsItAndTheTerminalIsGivenBack) {
  ASSERT_NO_FATAL_FAILURE(start({"20000"}));
  const termios during = settings();
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
  // ISIG has to stay on, as Ctrl-C and Ctrl-Z would otherwise arrive as plain bytes.
  EXPECT_NE(during.c_lflag & ISIG, 0u);
  type("k");
  ASSERT_EQ(wait_for_end(15s), 0) << output_;
  const long lasted_ms = line_after("ended ");
  EXPECT_GE(lasted_ms, 0) << output_;
  // The silence was asked for 20000 ms, so an end below 10000 can only come from the key, even on
  // a slow machine.
  EXPECT_LT(lasted_ms, 10000);
  EXPECT_EQ(output_.find('k'), std::string::npos) << "echoed: " << output_;
  expect_settings_as_before();
  // The key was discarded at the restore, not left for the shell.
  int waiting = -1;
  ASSERT_EQ(::ioctl(slave_, FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 0);
}

TEST_F(Terminal, BreakGivesTheTerminalBackThroughTheExitSteps) {
  ASSERT_NO_FATAL_FAILURE(start({"20000", "break"}));
  type("\x03");
  ASSERT_EQ(wait_for_end(15s), 1) << output_;
  // Without an "ended " line line_after gives -1: the break left the silence for good and did not
  // merely cut it short.
  EXPECT_EQ(line_after("ended "), -1);
  expect_settings_as_before();
}

TEST_F(Terminal, EndingSignalsGiveTheTerminalBackAndEndTheRunByTheSignal) {
  for (const int signal_number : {SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) {
    SCOPED_TRACE(signal_number);
    ASSERT_NO_FATAL_FAILURE(start({"20000"}));
    // Proves that the mode was changed before the signal, so that finding the old settings
    // afterwards means something.
    ASSERT_EQ(settings().c_lflag & ICANON, 0u);
    ASSERT_NO_FATAL_FAILURE(signal_probe(signal_number));
    // The leader exits with 128 plus the signal's number, as shells report it: 143 for SIGTERM,
    // which is 15.
    EXPECT_EQ(wait_for_end(15s), 128 + signal_number) << output_;
    expect_settings_as_before();
  }
}

TEST_F(Terminal, StopGivesTheTerminalBackAndContinueTakesItAgain) {
  ASSERT_NO_FATAL_FAILURE(start({"20000"}));
  type("\x1a");  // Ctrl-Z
  // 'T' is the state of a stopped process. The stop takes effect some time after the key is typed,
  // so the test waits for it before it looks at the settings.
  ASSERT_TRUE(eventually([&] { return process_state(probe()) == 'T'; }, 10s));
  expect_settings_as_before();
  ASSERT_NO_FATAL_FAILURE(signal_probe(SIGCONT));
  ASSERT_TRUE(eventually([&] { return (settings().c_lflag & ICANON) == 0; }, 10s));
  EXPECT_EQ(settings().c_lflag & ECHO, 0u);
  type("k");
  ASSERT_EQ(wait_for_end(15s), 0) << output_;
  EXPECT_LT(line_after("ended "), 10000);
  expect_settings_as_before();
}

TEST_F(Terminal, ContinueAfterAStopThatCannotBeCaughtPutsTheModeBack) {
  ASSERT_NO_FATAL_FAILURE(start({"20000"}));
  // SIGSTOP runs no handler, so the probe cannot give the terminal back here. The test does that
  // itself, and only after the stop is seen.
  ASSERT_NO_FATAL_FAILURE(signal_probe(SIGSTOP));
  ASSERT_TRUE(eventually([&] { return process_state(probe()) == 'T'; }, 10s));
  // As a shell does when its job stops: its own settings back.
  ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &before_), 0);
  ASSERT_NO_FATAL_FAILURE(signal_probe(SIGCONT));
  ASSERT_TRUE(eventually([&] { return (settings().c_lflag & ICANON) == 0; }, 10s));
  type("k");
  ASSERT_EQ(wait_for_end(15s), 0) << output_;
  expect_settings_as_before();
}

TEST_F(Terminal, RunOutsideTheForegroundLeavesTheTerminalAlone) {
  ASSERT_NO_FATAL_FAILURE(start({"1500"}, /*foreground=*/false));
  expect_settings_as_before();
  // Not stopped by SIGTTOU on the way out, and no key cut the silence short.
  ASSERT_EQ(wait_for_end(15s), 0) << output_;
  // The lower limit is nine tenths of the 1500 ms asked for, which leaves room for coarse timing.
  EXPECT_GE(line_after("ended "), 1350);
  expect_settings_as_before();
}

// Plays silences in the test process itself, with its own descriptor 0 replaced. The original is
// duplicated first, so TearDown can put it back even after a test has closed descriptor 0.
class RedirectedInput : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::reset_operations();
    saved_input_ = ::dup(STDIN_FILENO);
    ASSERT_GE(saved_input_, 0);
    dos::install(dos_);
    pc::install(clock_);
  }

  void TearDown() override {
    ::dup2(saved_input_, STDIN_FILENO);
    ::close(saved_input_);
  }

  // After dup2 the file is open under two numbers. Closing the first leaves descriptor 0 as the
  // only one, so the fixture has just that one to replace.
  static void take_as_input(int descriptor) {
    ASSERT_EQ(::dup2(descriptor, STDIN_FILENO), STDIN_FILENO);
    ::close(descriptor);
  }

  double silence_seconds(double seconds) {
    VOC_DATA::VOC_BLOCK block;
    block.KIND = VOC_DATA::BLOCK_TYPE::SILENCE;
    // The duration counts 4096 units to the second: 0.5 gives 2048 and 5.0 gives 20480.
    block.DURATION = static_cast<std::int32_t>(seconds * 4096);
    const auto started = steady_clock::now();
    VOC_PC::PLAY(block);
    return std::chrono::duration<double>(steady_clock::now() - started).count();
  }

  host::dos_services dos_;
  host::monotonic_clock clock_;
  int saved_input_ = -1;
};

TEST_F(RedirectedInput, NonEmptyFileEndsEverySilenceAtOnce) {
  char name[] = "/tmp/sonolist-input-XXXXXX";
  const int descriptor = ::mkstemp(name);
  ASSERT_GE(descriptor, 0);
  ::unlink(name);
  ASSERT_EQ(::write(descriptor, "x", 1), 1);
  // The write left the position after the byte, where the file would count as being at its end.
  ASSERT_EQ(::lseek(descriptor, 0, SEEK_SET), 0);
  take_as_input(descriptor);
  // One byte has to end three silences, so a silence must not use up the input that ends it.
  for (int silence = 1; silence <= 3; ++silence) {
    SCOPED_TRACE(silence);
    EXPECT_LT(silence_seconds(5.0), 2.5);
  }
}

TEST_F(RedirectedInput, SilencesRunTheirFullLengthWithoutInput) {
  // Outlives the single cases because they build on each other: the second leaves the write end
  // open, so the pipe is empty but not at its end, and the third closes that write end while
  // descriptor 0 still reads the pipe. The order of the rows matters.
  std::array<int, 2> empty_pipe{};
  struct Case {
    const char* what;
    std::function<void()> redirect;
  } cases[] = {
      {"/dev/null", [] { take_as_input(::open("/dev/null", O_RDONLY)); }},
      {"empty pipe",
       [&] {
         ASSERT_EQ(::pipe(empty_pipe.data()), 0);
         take_as_input(empty_pipe[0]);
       }},
      {"pipe at its end", [&] { ::close(empty_pipe[1]); }},
      {"closed descriptor", [] { ::close(STDIN_FILENO); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.redirect();
    EXPECT_GE(silence_seconds(0.5), 0.45);
  }
}

}  // namespace
