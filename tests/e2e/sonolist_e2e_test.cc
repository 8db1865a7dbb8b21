// Runs the built sonolist binary and compares the exact bytes of its standard
// output and how it ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/source_lines.h"
#include "tests/support/terminal_session.h"
#include "tests/support/voc_bytes.h"

namespace {

using testing_support::line_image;
using testing_support::source_line;
using voc_bytes::builder;

// Where the child's standard output goes. Just `pipe` lets the test read it; with the other two
// `run_result::output` stays empty and only the status can be checked.
enum class output_kind { pipe, closed, full_disk };

// Each member has a default, so a test names just what it changes. Designated initializers must
// follow the order of declaration, so moving a member can break the callers.
struct run_request {
  std::vector<std::string> arguments = {};
  // Takes precedence over `input_file` when both are set.
  bool close_input = false;
  output_kind output = output_kind::pipe;
  bool ignore_break = false;
  // Standard input from this file of the test's directory (else /dev/null).
  std::string input_file = "";
  // More environment, "NAME=value" each.
  std::vector<std::string> environment = {};
  // Once the output is exactly `signal_after`, `signal` is sent.
  std::string signal_after = "";
  // 0 sends nothing. The sending happens while the output is collected, so a signal needs
  // `output_kind::pipe`.
  int signal = 0;
};

struct run_result {
  std::string output;
  // The wait status in its encoded form, not an exit code; `exited_with` and `killed_by` decode
  // it.
  int status = 0;
  double seconds = 0;  // from the start to the end of the run

  // The exit code means something only after a normal exit, so WIFEXITED is asked first. A run
  // killed by a signal matches no code, not even 0.
  bool exited_with(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
  bool killed_by(int signal) const { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }
};

// A run that has not ended after this long is stuck; it is killed and fails.
constexpr int stuck_after_ms = 20000;

// Gives each test a fresh directory, which is also the child's working directory, so tests can run
// side by side and pass bare file names such as "song.voc".
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/sonolist-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  // For use by the test process itself, whose working directory is not `directory_`.
  std::string path(const std::string& name) const { return directory_ + "/" + name; }

  void write_file(const std::string& name, const builder& content) const {
    std::ofstream file(path(name), std::ios::binary);
    file.write(reinterpret_cast<const char*>(content.get().data()),
               static_cast<std::streamsize>(content.size()));
  }

  // Runs the binary in the test's directory with standard input on /dev/null
  // (unless closed) and standard error left as it is.
  run_result run(const run_request& request) const {
    testing_support::launch how = testing_support::with_callers_environment({SONOLIST_BINARY});
    how.words.insert(how.words.end(), request.arguments.begin(), request.arguments.end());
    // Bare names in the arguments resolve here, and messages that repeat an argument stay free of
    // the random directory name.
    how.directory = directory_;
    // An ignored signal stays ignored across exec, so the binary starts with SIGINT already
    // ignored.
    if (request.ignore_break) how.ignored_signals = {SIGINT};
    how.input = request.close_input          ? testing_support::stream::closed()
                : request.input_file.empty() ? testing_support::stream("/dev/null")
                                             : testing_support::stream(request.input_file);
    for (const std::string& setting : request.environment) {
      // Splits at the first '=', so a value may contain more of them. Each setting needs one:
      // without it `equals + 1` wraps to 0 and the name would become its own value.
      const auto equals = setting.find('=');
      how.variables[setting.substr(0, equals)] = setting.substr(equals + 1);
    }
    if (request.output == output_kind::pipe) how.output = testing_support::stream::pipe();
    if (request.output == output_kind::closed) how.output = testing_support::stream::closed();
    // Linux's /dev/full opens normally but fails each write with ENOSPC, as a full disk would.
    if (request.output == output_kind::full_disk) how.output = "/dev/full";

    // Taken before the launch, so `seconds` includes the program's start-up; upper limits on it
    // must leave room for that.
    const auto started = std::chrono::steady_clock::now();
    testing_support::child_process program(how);
    run_result result;
    // The pipe is emptied before the wait. A child that filled it, with nobody reading, would
    // block in its write and never end.
    if (program.pipe_end() >= 0) collect_output(program, request, result.output);
    result.status = program.wait();
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
  }

  std::string directory_;

 private:
  // Gathers output until the child's end of the pipe is closed, sending the requested signal on
  // the way. It leaves the child unreaped: `run` must still call `wait`.
  static void collect_output(testing_support::child_process& program, const run_request& request,
                             std::string& output) {
    const pid_t pid = program.pid();
    const int input = program.pipe_end();
    bool signalled = false;
    for (;;) {
      // Tested before each poll, because a program waiting for input writes nothing more to wake
      // the loop. The match is exact: if one read brings in bytes beyond `signal_after`, the
      // signal is not sent.
      if (request.signal != 0 && !signalled && output == request.signal_after) {
        // The output stands before the program reaches the read it waits in.
        testing_support::eventually([&] { return testing_support::process_state(pid) == 'S'; },
                                    std::chrono::milliseconds(2000));
        program.signal(request.signal);
        signalled = true;
      }
      pollfd waiting{.fd = input, .events = POLLIN, .revents = 0};
      // The limit applies to each silence, not to the whole run. A closed pipe also wakes poll,
      // through POLLHUP, and the read below then returns 0.
      if (::poll(&waiting, 1, stuck_after_ms) == 0) {
        ADD_FAILURE() << "stuck with output \"" << output << "\"";
        // Without the kill, `wait` in `run` would block on the stuck child. The failure recorded
        // above is non-fatal, so the child is still reaped.
        program.kill_now();
        return;
      }
      std::array<char, 4096> buffer{};
      const ssize_t got = ::read(input, buffer.data(), buffer.size());
      if (got <= 0) return;
      output.append(buffer.data(), static_cast<std::size_t>(got));
    }
  }
};

// One caller's line of a failure report. Tests chain these from the innermost caller outwards,
// ending with SONOLIST.
std::string called_from(int line, const std::string& name) {
  return "Called from line number" + line_image(line) + " In " + name + "\r\n";
}

// Looks the expected number up in the driver's source text, so edits that shift lines need no
// change in the tests. The quoted text must still occur there.
int driver_line(const std::string& text) {
  return source_line("driver/sonolist.cc", "void body()", text);
}

// The block step's call of the reader.
int step_line() {
  return source_line("driver/sonolist.cc", "block_outcome HANDLE_BLOCK(", "VOC_IO::READ(");
}

TEST_F(EndToEnd, WrongArgumentCountIsTheUsage) {
  // The file exists, so the run with two arguments can fail only by their count.
  write_file("song.voc", builder().header().terminator());
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"song.voc", "song.voc"}}) {
    SCOPED_TRACE(arguments.size());
    const run_result result = run({.arguments = arguments});
    EXPECT_EQ(result.output, "usage:sonolist filename");
    // 6 + 8 + 1 + 8 characters: the message ends without a line break.
    EXPECT_EQ(result.output.size(), 23u);
    EXPECT_TRUE(result.exited_with(1)) << result.status;
  }
}

// Even "--help" is taken as a file name. The exit code equals that of the usage message, so the
// text is what tells the two apart.
TEST_F(EndToEnd, MissingFileIsNamedAsTyped) {
  for (const char* name : {"NoSuch.voc", "nodir/song.voc", "--help"}) {
    SCOPED_TRACE(name);
    const run_result result = run({.arguments = {name}});
    EXPECT_EQ(result.output, std::string("Sorry, can't find file ") + name);
    EXPECT_TRUE(result.exited_with(1)) << result.status;
  }
}

// A directory does not count as a missing file: the open itself fails and ends in a traceback with
// code 5, not in the "can't find" message with code 1.
TEST_F(EndToEnd, DirectoryEndsInTheReportOfTheFileObject) {
  ::mkdir(path("songs").c_str(), 0755);
  const run_result result = run({.arguments = {"songs"}});
  EXPECT_EQ(result.output,
            "** Unhandled User Exception - DOS_IO.STATUS_ERROR\r\nOn Line Number" +
                line_image(source_line("dosio/dos_io.cc", "void OPEN(", "if (answer.carry)")) +
                " In DOS_IO.OPEN\r\n" +
                called_from(source_line("voc/voc_io.cc", "void OPEN(", "DOS_IO::OPEN(NAME"),
                            "VOC_IO.OPEN") +
                called_from(driver_line("VOC_IO::OPEN("), "SONOLIST"));
  EXPECT_TRUE(result.exited_with(5)) << result.status;
}

// Each block's report starts with its own line break, so with no blocks only the closing one is
// left.
TEST_F(EndToEnd, HeaderAndTerminatorGiveOneLineBreak) {
  write_file("song.voc", builder().header().terminator());
  const run_result result = run({.arguments = {"song.voc"}});
  EXPECT_EQ(result.output, "\r\n");
  EXPECT_TRUE(result.exited_with(0)) << result.status;
}

// The blanks stay in the one argument; the command tail's scan drops them.
TEST_F(EndToEnd, ReportsOfABlankedArgument) {
  // Text is padded to 20000 characters: 2 for "Hi" and 19998 blanks. The repeat count of 2 is
  // reported but the text appears once.
  write_file("song.voc",
             builder().header().marker(5).start_repeat(2).text("Hi").end_repeat().terminator());
  const run_result result = run({.arguments = {"  song.voc "}});
  EXPECT_EQ(result.output, "\r\nmarker= 5\r\nstart repeat  2\r\nHi" + std::string(19998, ' ') +
                               "\r\nend repeat\r\n");
  EXPECT_TRUE(result.exited_with(0)) << result.status;
}

TEST_F(EndToEnd, BadHeaderEndsInTheReport) {
  // A VOC header's check word is the complement of the version plus 0x1234: for 0x010A, 0xFEF5 +
  // 0x1234 gives 0x1129 in 16 bits. The low byte here is 0x28, one too small.
  write_file("song.voc", builder().header(26, 0x0A, 0x01, 0x28, 0x11).terminator());
  const run_result result = run({.arguments = {"song.voc"}});
  EXPECT_EQ(result.output, "** Unhandled User Exception - VOC_IO.DATA_ERROR\r\nOn Line Number" +
                               line_image(source_line("voc/voc_io.cc", "void OPEN(",
                                                      "header.VERSION_MINOR + header.CHECK_LOW")) +
                               " In VOC_IO.OPEN\r\n" +
                               called_from(driver_line("VOC_IO::OPEN("), "SONOLIST"));
  EXPECT_TRUE(result.exited_with(5)) << result.status;
}

TEST_F(EndToEnd, MissingTerminatorIsReportedOnTheLineOfTheLastReport) {
  // With no terminator, the read of the next type code meets the end of the file. The failure
  // report writes no line break first, so it follows "marker= 5" directly.
  write_file("song.voc", builder().header().marker(5));
  const run_result result = run({.arguments = {"song.voc"}});
  const int read_call = source_line("voc/voc_io.cc", "void READ(", "read_exactly(F, &code");
  EXPECT_EQ(result.output,
            "\r\nmarker= 5** Unhandled User Exception - VOC_IO.DATA_ERROR\r\nOn Line Number" +
                line_image(read_call) + " In VOC_IO.READ\r\n" +
                called_from(step_line(), "SONOLIST.HANDLE_BLOCK") +
                called_from(driver_line("HANDLE_BLOCK()"), "SONOLIST"));
  EXPECT_TRUE(result.exited_with(5)) << result.status;
}

TEST_F(EndToEnd, TailOver128CharactersIsTheRangeFailure) {
  // Position 129 falls among the b's, so the scan fails inside the second word. PARAMETER_COUNT
  // therefore never returns, and the usage message for two arguments does not appear.
  const run_result result = run({.arguments = {std::string(100, 'a'), std::string(100, 'b')}});
  EXPECT_EQ(result.output,
            "** Unhandled CONSTRAINT_ERROR\r\n"
            "   Index or Subtype out of bounds - Pos of Error Value =  129\r\nOn Line Number" +
                line_image(source_line("console/command_line.cc", "void scan_words(",
                                       "while (P <= tail.length && !is_blank")) +
                " In COMMAND_LINE.PARAMETER_COUNT\r\n" +
                called_from(driver_line("PARAMETER_COUNT()"), "SONOLIST"));
  EXPECT_TRUE(result.exited_with(5)) << result.status;
}

TEST_F(EndToEnd, ClosedStandardDescriptorsActAsDevNull) {
  write_file("song.voc", builder().header().marker(5).terminator());
  const run_result no_input = run({.arguments = {"song.voc"}, .close_input = true});
  EXPECT_EQ(no_input.output, "\r\nmarker= 5\r\n");
  EXPECT_TRUE(no_input.exited_with(0)) << no_input.status;
  // Were descriptor 1 left closed, the file would be opened on it and the
  // first report would fail to be written.
  const run_result no_output = run({.arguments = {"song.voc"}, .output = output_kind::closed});
  EXPECT_TRUE(no_output.exited_with(0)) << no_output.status;
}

TEST_F(EndToEnd, WriteErrorOnStandardOutputIsExitCodeFive) {
  write_file("song.voc", builder().header().marker(5).terminator());
  // The text cannot be read back from this device, so the exit code is the only evidence.
  const run_result result = run({.arguments = {"song.voc"}, .output = output_kind::full_disk});
  EXPECT_TRUE(result.exited_with(5)) << result.status;
}

// A FIFO whose writer stays open and silent after one block: the program
// reports that block and then waits in the read of the next, for as long as
// the test likes.
class WaitingInput : public EndToEnd {
 protected:
  // The base goes first because `path` needs `directory_`. The FIFO's bytes are used up by the
  // first reader, so each test can make just one run.
  void SetUp() override {
    EndToEnd::SetUp();
    ASSERT_EQ(::mkfifo(path("song.voc").c_str(), 0600), 0);
    // On Linux, opening a FIFO with O_RDWR does not wait for a reader, as O_WRONLY would. Holding
    // it open keeps the child from seeing end of file, and O_CLOEXEC keeps the descriptor out of
    // the child.
    writer_ = ::open(path("song.voc").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer_, 0);
    const builder first = builder().header().marker(5);
    ASSERT_EQ(::write(writer_, first.get().data(), first.size()),
              static_cast<ssize_t>(first.size()));
  }
  void TearDown() override {
    ::close(writer_);
    EndToEnd::TearDown();
  }

  // The awaited text is the complete report of the one block in the FIFO, so the signal arrives
  // while the program waits for the next type code.
  run_result run_until(int signal, bool ignore_break = false) const {
    return run({.arguments = {"song.voc"},
                .ignore_break = ignore_break,
                .signal_after = "\r\nmarker= 5",
                .signal = signal});
  }

  int writer_ = -1;
};

TEST_F(WaitingInput, BreakUnderTheDefaultDispositionKillsBySigint) {
  const run_result result = run_until(SIGINT);
  EXPECT_TRUE(result.killed_by(SIGINT)) << result.status;
  EXPECT_EQ(result.output, "\r\nmarker= 5");
}

// SIGINT still ends the program though it was ignored at the start, but as a normal exit with code
// 1 and not as a death by signal.
TEST_F(WaitingInput, BreakIgnoredAtStartEndsWithCodeOne) {
  const run_result result = run_until(SIGINT, true);
  EXPECT_TRUE(result.exited_with(1)) << result.status;
  EXPECT_EQ(result.output, "\r\nmarker= 5");
}

TEST_F(WaitingInput, ArithmeticSignalGivesTheDivideReport) {
  // No division takes place: the signal sent from outside is enough for the report. It interrupts
  // the read, so the line of that call appears twice, once for DOS_IO.READ and once for its
  // caller.
  const run_result result = run_until(SIGFPE);
  const int read_call = source_line("voc/voc_io.cc", "void READ(", "read_exactly(F, &code");
  EXPECT_EQ(result.output,
            "\r\nmarker= 5** Unhandled NUMERIC_ERROR\r\n   Divide By Zero Detected\r\n"
            "On Line Number" +
                line_image(read_call) + " In DOS_IO.READ\r\n" +
                called_from(read_call, "VOC_IO.READ") +
                called_from(step_line(), "SONOLIST.HANDLE_BLOCK") +
                called_from(driver_line("HANDLE_BLOCK()"), "SONOLIST"));
  EXPECT_TRUE(result.exited_with(5)) << result.status;
}

}  // namespace

// Text is again padded to 20000 characters (5 + 19995), and the blocks inside the repeat are
// listed once despite its count of 65535.
TEST_F(EndToEnd, EveryBlockKind) {
  write_file("song.voc", voc_bytes::every_kind_and_packing());
  const run_result result = run({.arguments = {"song.voc"}});
  EXPECT_EQ(result.output,
            "\r\nsound  3@ 10000 UNPACKED"
            "\r\nsilence       0.0098"
            "\r\nmarker= 40000"
            "\r\nHello" +
                std::string(19995, ' ') +
                "\r\nstart repeat  65535"
                "\r\nsound  4@ 8000 HALVED"
                "\r\nsound  2@ 8000 HALVED"
                "\r\nend repeat"
                "\r\nsound  0@ 3906 THIRDS"
                "\r\nsound  1@ 32258 QUARTERED"
                "\r\n");
  EXPECT_TRUE(result.exited_with(0)) << result.status;
}

TEST_F(EndToEnd, LongSoundBlockInThreePieces) {
  // Rate code 225 means 1000000 / (256 - 225) = 32258 samples per second. The 45000 samples are
  // split as 20000 + 20000 + 5000, each piece with its own report.
  write_file("song.voc", builder().header().sound(225, 0, 45000).terminator());
  const run_result result = run({.arguments = {"song.voc"}});
  EXPECT_EQ(result.output,
            "\r\nsound  20000@ 32258 UNPACKED\r\nsound  20000@ 32258 UNPACKED"
            "\r\nsound  5000@ 32258 UNPACKED\r\n");
  EXPECT_TRUE(result.exited_with(0)) << result.status;
  // Each piece plays (SIZE - 1) / 2 bytes of two levels, PERIOD 36 cycles each.
  EXPECT_GT(result.seconds, 0.9 * 2 * (9999 + 9999 + 2499) * 36 / 1193180.0);
}

TEST_F(EndToEnd, TypeCodeAboveSevenCarriesTheCode) {
  // The file stops right after the code 8, so the code must be rejected before anything more is
  // read; otherwise the end of the file would be reported instead.
  write_file("song.voc", builder().header().marker(5).u8(8));
  const run_result result = run({.arguments = {"song.voc"}});
  const int conversion =
      source_line("voc/voc_io.cc", "void READ(", "switch (VOC_DATA::TO_BLOCK_TYPE(code))");
  EXPECT_EQ(result.output,
            "\r\nmarker= 5** Unhandled CONSTRAINT_ERROR\r\n"
            "   Index or Subtype out of bounds - Pos of Error Value =  8\r\nOn Line Number" +
                line_image(conversion) + " In VOC_IO.READ\r\n" +
                called_from(step_line(), "SONOLIST.HANDLE_BLOCK") +
                called_from(driver_line("HANDLE_BLOCK()"), "SONOLIST"));
  EXPECT_TRUE(result.exited_with(5)) << result.status;
}

// A silence of 0.5 s (5000 periods at 10000 per second) between two markers.
TEST_F(EndToEnd, SilencesRunUnlessInputIsWaiting) {
  // The length is stored less one: 4999 stands for 5000 periods. Code 156 gives 1000000 / (256 -
  // 156) = 10000 per second, hence 0.5000.
  write_file("song.voc", builder().header().marker(1).silence(4999, 156).marker(2).terminator());
  write_file("keys.txt", builder().u8('k'));
  const std::string expected = "\r\nmarker= 1\r\nsilence       0.5000\r\nmarker= 2\r\n";

  // Standard input is /dev/null here. Its end of file must not count as waiting input, although
  // poll would call it readable.
  const run_result at_end = run({.arguments = {"song.voc"}});
  EXPECT_EQ(at_end.output, expected);
  EXPECT_TRUE(at_end.exited_with(0)) << at_end.status;
  EXPECT_GE(at_end.seconds, 0.45);

  // The waiting byte shortens the silence only: its report and the marker after it stay the same.
  const run_result waiting = run({.arguments = {"song.voc"}, .input_file = path("keys.txt")});
  EXPECT_EQ(waiting.output, expected);
  EXPECT_TRUE(waiting.exited_with(0)) << waiting.status;
  // Half the length of the silence, which leaves time for start-up and still shows that it was cut
  // short.
  EXPECT_LT(waiting.seconds, 0.25);
}
