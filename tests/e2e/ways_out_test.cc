// Every way out of the real binary on a terminal: a normal end, the failure
// report, Ctrl-C, SIGTERM, SIGHUP, Ctrl-Z and continue, and standard output
// into a pipe that nobody reads. Each must give the terminal its settings
// back, end with the status of its kind, and leave the input file as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/terminal_session.h"
#include "tests/support/voc_bytes.h"

namespace {

using namespace std::chrono_literals;
using testing_support::describe;
using testing_support::eventually;
using testing_support::process_state;
using voc_bytes::builder;

// A silence of 16.8 s (the longest one block holds) between two markers, or
// followed by a type code past the last kind.
builder long_silence_then(bool well_formed) {
  builder file;
  file.header().marker(1).silence(65535, 0);
  if (well_formed) return file.marker(2).terminator();
  return file.u8(9);
}

class WaysOut : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = std::filesystem::temp_directory_path() /
                 ("sonolist-ways-out-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory_);
    ASSERT_TRUE(run_.opened());
  }

  void TearDown() override {
    run_.kill_all();
    std::filesystem::remove_all(directory_);
  }

  std::string write_file(const std::string& name, const builder& content) {
    const std::string path = (directory_ / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.get().data()),
               static_cast<std::streamsize>(content.size()));
    struct stat status {};
    ::stat(path.c_str(), &status);
    file_ = path;
    modified_ = status.st_mtim;
    content_ = content.get();
    return path;
  }

  // Starts sonolist on the file in the terminal's foreground; with
  // `output` its standard output goes there instead of the terminal. A run
  // that may end at once is not looked for.
  void start(int output = -1, bool look_for_program = true) {
    ASSERT_TRUE(run_.start({SONOLIST_BINARY, file_}, output, look_for_program));
    program_ = run_.program();
  }

  // Waits until the run has taken the terminal and printed `text`.
  void wait_for(const std::string& text) { ASSERT_TRUE(run_.wait_for(text)) << run_.output(); }

  void type(const std::string& keys) { ASSERT_TRUE(run_.type(keys)); }

  // The leader's exit code (the program's code, or 128 and its signal); -1
  // when it has not ended within the limit.
  int wait_for_end() {
    const int code = run_.wait_for_end(20s);
    output_ = run_.output();
    return code;
  }

  termios settings() const { return run_.settings(); }

  void expect_everything_as_before() const {
    EXPECT_EQ(describe(settings()), describe(run_.before()));
    std::ifstream in(file_, std::ios::binary);
    const builder::bytes now((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(now, content_);
    struct stat status {};
    ::stat(file_.c_str(), &status);
    EXPECT_EQ(status.st_mtim.tv_sec, modified_.tv_sec);
    EXPECT_EQ(status.st_mtim.tv_nsec, modified_.tv_nsec);
  }

  pid_t program_ = -1;
  std::string output_;

 private:
  testing_support::terminal_run run_;
  std::filesystem::path directory_;
  std::string file_;
  timespec modified_{};
  builder::bytes content_;
};

TEST_F(WaysOut, NormalEndAfterAKeyCutTheSilence) {
  write_file("song.voc", long_silence_then(true));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(wait_for("silence"));
  type("k");
  EXPECT_EQ(wait_for_end(), 0) << output_;
  EXPECT_NE(output_.find("marker= 2"), std::string::npos) << output_;
  expect_everything_as_before();
}

TEST_F(WaysOut, FailureReport) {
  write_file("song.voc", long_silence_then(false));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(wait_for("silence"));
  type("k");
  EXPECT_EQ(wait_for_end(), 5) << output_;
  EXPECT_NE(output_.find("** Unhandled CONSTRAINT_ERROR"), std::string::npos) << output_;
  expect_everything_as_before();
}

TEST_F(WaysOut, BreakKillsByTheInterruptSignal) {
  write_file("song.voc", long_silence_then(true));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(wait_for("silence"));
  type("\x03");
  EXPECT_EQ(wait_for_end(), 128 + SIGINT) << output_;
  expect_everything_as_before();
}

TEST_F(WaysOut, EndingSignalsEndTheRunByTheSignal) {
  for (const int signal_number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    write_file("song.voc", long_silence_then(true));
    output_.clear();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(wait_for("silence"));
    ASSERT_EQ(::kill(program_, signal_number), 0);
    EXPECT_EQ(wait_for_end(), 128 + signal_number) << output_;
    expect_everything_as_before();
  }
}

TEST_F(WaysOut, StopAndContinue) {
  write_file("song.voc", long_silence_then(true));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(wait_for("silence"));
  type("\x1a");  // Ctrl-Z
  ASSERT_TRUE(eventually([&] { return process_state(program_) == 'T'; }, 10s));
  EXPECT_TRUE((settings().c_lflag & ICANON) != 0);  // given back while stopped
  ASSERT_EQ(::kill(program_, SIGCONT), 0);
  ASSERT_TRUE(eventually([&] { return (settings().c_lflag & ICANON) == 0; }, 10s));
  type("k");
  EXPECT_EQ(wait_for_end(), 0) << output_;
  expect_everything_as_before();
}

TEST_F(WaysOut, OutputIntoAClosedPipe) {
  write_file("song.voc", long_silence_then(true));
  std::array<int, 2> ends{};
  ASSERT_EQ(::pipe(ends.data()), 0);
  ::close(ends[0]);  // as after `| head` has ended
  ASSERT_NO_FATAL_FAILURE(start(ends[1], /*look_for_program=*/false));
  ::close(ends[1]);
  EXPECT_EQ(wait_for_end(), 128 + SIGPIPE) << output_;
  expect_everything_as_before();
}

}  // namespace

namespace {

// A break in the middle of a 10 s sound stops it at once, as in a silence.
TEST_F(WaysOut, BreakDuringASound) {
  write_file("song.voc", builder().header().sound(0, 1, 20000).terminator());
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(wait_for("sound"));
  const auto typed = std::chrono::steady_clock::now();
  type("\x03");
  EXPECT_EQ(wait_for_end(), 128 + SIGINT) << output_;
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - typed).count(), 5.0);
  expect_everything_as_before();
}

}  // namespace

namespace {

// With standard output on the same terminal, the note of a missing device
// goes on a line of its own, and the report's next line follows it with no
// empty line between; with standard output elsewhere the note is a plain
// line.
TEST_F(WaysOut, NoteComesOnAFreshLine) {
  const char* found = std::getenv("SDL_AUDIODRIVER");
  const std::string kept = found != nullptr ? found : "";
  ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  write_file("song.voc", builder().header().sound(131, 0, 400).terminator());
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(wait_for_end(), 0) << output_;
  // The terminal turns each line feed into CR LF.
  EXPECT_EQ(output_.find("sonolist: no audio device ("), 0u) << output_;
  EXPECT_NE(output_.find("playing on without sound\r\r\nsound  400@ 8000 UNPACKED"),
            std::string::npos)
      << output_;

  output_.clear();
  const std::string report =
      (std::filesystem::temp_directory_path() / ("sonolist-note-" + std::to_string(::getpid())))
          .string();
  const int into_file = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(into_file, 0);
  ASSERT_NO_FATAL_FAILURE(start(into_file));
  ::close(into_file);
  EXPECT_EQ(wait_for_end(), 0) << output_;
  EXPECT_EQ(output_.rfind("sonolist: no audio device (", 0), 0u) << output_;
  EXPECT_EQ(output_.find("\r\n"), output_.size() - 2) << output_;
  std::ifstream written(report, std::ios::binary);
  const std::string standard_output((std::istreambuf_iterator<char>(written)), {});
  EXPECT_EQ(standard_output, "\r\nsound  400@ 8000 UNPACKED\r\n");
  std::filesystem::remove(report);
  if (found != nullptr)
    ::setenv("SDL_AUDIODRIVER", kept.c_str(), 1);
  else
    ::unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
