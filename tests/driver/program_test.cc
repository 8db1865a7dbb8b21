/*
 * Runs the whole program against a fake DOS and compares what a user would see: the exit code, the
 * exact bytes written and the kinds of exit steps taken. Each test puts files, a version or a hook
 * into the fake, runs the program to its end and then reads the results back from it. Expected
 * line numbers in failure reports are looked up in the sources by their text, so moving code does
 * not break the tests, but rewording a quoted line does. The driver's file and the list of exit
 * steps are globals, so they must be reset before each run.
 */
#include "driver/program.h"

#include <gtest/gtest.h>

#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "driver/sonolist.h"
#include "runtime/exit_actions.h"
#include "runtime/operation_stack.h"
#include "tests/support/pc_sound_recorder.h"
#include "tests/support/program_fixture.h"
#include "tests/support/source_lines.h"
#include "tests/support/voc_bytes.h"

namespace {

using fake::dos_function;
using testing_support::line_image;
using testing_support::source_line;
using voc_bytes::builder;

// Kept outside the fixture because the registered exit action is a plain function with no access
// to the test object. start_afresh empties it, so it holds the steps of the current case alone.
std::vector<runtime::exit_kind> actions_run;
void record_action(runtime::exit_kind how) noexcept {
  actions_run.push_back(how);
}

// The lines of the calls that every report from the driver runs through.
int driver_line(const std::string& text) {
  // The second argument says where the search starts, so that text which also occurs elsewhere in
  // the file resolves to the line inside this function.
  return source_line("driver/sonolist.cc", "void body()", text);
}
int step_line(const std::string& text) {
  return source_line("driver/sonolist.cc", "block_outcome HANDLE_BLOCK(", text);
}
int reader_line(const std::string& after, const std::string& text) {
  return source_line("voc/voc_io.cc", after, text);
}

// No blank stands before the number here because line_image brings its own, as the literal "On
// Line Number 0 In" further down shows.
std::string called_from(int line, const std::string& name) {
  return "Called from line number" + line_image(line) + " In " + name + "\r\n";
}

class Program : public testing_support::FakeProgram {
 protected:
  void SetUp() override {
    FakeProgram::SetUp();
    start_afresh();
  }

  // A new machine for each case of a table: a fresh fake DOS, no exit steps
  // taken, the output open and the driver's file closed.
  void start_afresh() {
    dos_ = fake::dos_services();
    // The reset must come before the registration. A table test gets here once from SetUp and
    // again for each case, and without it record_action could be registered several times and its
    // kind recorded more than once per run.
    runtime::reset_exit_actions();
    runtime::register_exit_action(record_action);
    actions_run.clear();
    standard_output::open();
    // The driver keeps its file in a global, so a run that ended in a failure could otherwise hand
    // its open file to the next case.
    SONOLIST::the_file = VOC_IO::VOC_FILE{};
  }

  // The tail is taken as DOS stores it, so callers include the blank that separates it from the
  // program's name.
  fake::program_ended run(const std::string& tail) {
    dos_.set_command_tail(tail);
    return run_to_end([] { program::run(); });
  }

  // The file is there whatever the tail says, which lets a test show that the program left an
  // existing file alone.
  fake::program_ended run_file_with_tail(const builder& file, const std::string& tail) {
    dos_.add_file("song.voc", file.get());
    return run(tail);
  }
  fake::program_ended run_file(const builder& file) {
    return run_file_with_tail(file, " song.voc");
  }
};

// DOS 1.10 has no call that ends a program with an exit code, hence std::nullopt. The message has
// to go out in one write_text call, because writing to a handle also needs DOS 2.0. The command
// line must not be read, and no exit step is taken.
TEST_F(Program, DosBeforeTwoIsRefusedAndNothingStarts) {
  dos_.set_version(1, 10);
  const auto ended = run(" song.voc");
  EXPECT_EQ(ended.code, std::nullopt);
  EXPECT_EQ(dos_.output(), "** This Program Requires MS-DOS 2.0 or newer");
  EXPECT_EQ(dos_.calls(dos_function::write_text), 1);
  EXPECT_EQ(dos_.calls(dos_function::read_prefix), 0);
  EXPECT_EQ(dos_.calls(dos_function::open_file), 0);
  EXPECT_TRUE(actions_run.empty());
  // The interrupts were taken over first.
  EXPECT_TRUE(dos_.has_handler(0x00) && dos_.has_handler(0x04) && dos_.has_handler(0x23));
}

TEST_F(Program, FailureDuringStartUpIsReportedWithTheEmptyStack) {
  int raise_line = 0;
  testing_support::on_next_start_up() = [&] {
    // The raise must stay on the very next line, since its own line number is what the report is
    // expected to show.
    raise_line = __LINE__ + 1;
    runtime::raise(runtime::predefined::PROGRAM_ERROR, 0);
  };
  const auto ended = run(" song.voc");
  EXPECT_EQ(ended.code, 5);
  EXPECT_EQ(dos_.output(), "** Unhandled PROGRAM_ERROR\r\nOn Line Number" + line_image(raise_line) +
                               " In *uninitializable task or main program*\r\n");
  EXPECT_EQ(dos_.calls(dos_function::open_file), 0);  // the driver never ran
}

TEST_F(Program, ArgumentCountOtherThanOneIsTheUsage) {
  // These tails hold zero, zero and two words: blanks alone make no argument. The file exists in
  // each case, so zero opens shows that the count is checked before any file is touched.
  for (const char* tail : {"", "   ", " song.voc song.voc"}) {
    SCOPED_TRACE(tail);
    start_afresh();
    dos_.set_version(2);  // the oldest DOS that runs the program
    const auto ended = run_file_with_tail(builder().header().terminator(), tail);
    EXPECT_EQ(ended.code, 1);
    EXPECT_EQ(dos_.output(), "usage:sonolist filename");
    EXPECT_EQ(dos_.calls(dos_function::open_file), 0);
  }
}

TEST_F(Program, FileThatCannotBeFoundIsNamedAsTyped) {
  // The name comes back with its case and slashes kept and the surrounding blanks dropped, and
  // "--help" is a file name like any other. The directory songs exists but nodir does not, so both
  // a missing file and a missing directory are covered. Code 1 goes with a normal exit here, not
  // with a failure report.
  for (const char* name : {"NoSuch.voc", "songs/nosuch.voc", "nodir/x.voc", "--help"}) {
    SCOPED_TRACE(name);
    start_afresh();
    dos_.add_directory("songs");
    const auto ended = run(std::string("  ") + name + "  ");
    EXPECT_EQ(ended.code, 1);
    EXPECT_EQ(dos_.output(), std::string("Sorry, can't find file ") + name);
    EXPECT_EQ(actions_run, std::vector{runtime::exit_kind::normal});
  }
}

// The terminator's step writes its line break and an empty text, which is the whole output. The
// handle count shows that the file was closed on the way out.
TEST_F(Program, HeaderAndTerminatorGiveOneLineBreakAndCodeZero) {
  const auto ended = run_file(builder().header().terminator());
  EXPECT_EQ(ended.code, 0);
  EXPECT_EQ(dos_.output(), "\r\n");
  EXPECT_EQ(dos_.open_handles(), 0u);
  EXPECT_EQ(actions_run, std::vector{runtime::exit_kind::normal});
}

TEST_F(Program, FileThatCannotBeOpenedEndsInTheReport) {
  // A directory gets past the look-up that gives "can't find file" and then fails to open, so the
  // run ends in the report instead. The report lists the innermost operation first and the driver
  // last.
  dos_.add_directory("songs");
  dos_.set_command_tail(" songs");
  const auto ended = run_to_end([] { program::run(); });
  EXPECT_EQ(ended.code, 5);
  EXPECT_EQ(dos_.output(),
            "** Unhandled User Exception - DOS_IO.STATUS_ERROR\r\nOn Line Number" +
                line_image(source_line("dosio/dos_io.cc", "void OPEN(", "if (answer.carry)")) +
                " In DOS_IO.OPEN\r\n" +
                called_from(reader_line("void OPEN(", "DOS_IO::OPEN(NAME"), "VOC_IO.OPEN") +
                called_from(driver_line("VOC_IO::OPEN("), "SONOLIST"));
  EXPECT_EQ(actions_run, std::vector{runtime::exit_kind::failure_report});
}

TEST_F(Program, BadHeaderIsReportedAtItsCheck) {
  // The low pair is right, 0x0A + 0x29 = 0x33, so that check passes. The high pair gives 0x01 +
  // 0x12 = 0x13 where 0x12 is needed, so the report must point at the high check.
  const auto ended = run_file(builder().header(26, 0x0A, 0x01, 0x29, 0x12).terminator());
  EXPECT_EQ(ended.code, 5);
  EXPECT_EQ(dos_.output(),
            "** Unhandled User Exception - VOC_IO.DATA_ERROR\r\nOn Line Number" +
                line_image(reader_line("void OPEN(", "header.VERSION_MAJOR + header.CHECK_HIGH")) +
                " In VOC_IO.OPEN\r\n" + called_from(driver_line("VOC_IO::OPEN("), "SONOLIST"));
}

// Three operations deep under the driver, on the line of the last report.
TEST_F(Program, FailureInsideAReaderStepListsEveryCall) {
  // After a complete marker comes type code 4, another marker, with just one byte of its
  // three-byte length, so the length read runs into the end of the file. The helper read_marker
  // has no entry of its own: its line is listed under VOC_IO.READ. The report follows "marker= 3"
  // directly, because a block's line break is written after its read.
  const auto ended = run_file(builder().header().marker(3).u8(4).u8(2));
  EXPECT_EQ(ended.code, 5);
  EXPECT_EQ(dos_.output(),
            "\r\nmarker= 3** Unhandled User Exception - VOC_IO.STATUS_ERROR\r\nOn Line Number" +
                line_image(reader_line("std::int32_t THIS_LENGTH(", "read_exactly(")) +
                " In VOC_IO.READ.THIS_LENGTH\r\n" +
                called_from(reader_line("void read_marker(", "require_length("), "VOC_IO.READ") +
                called_from(step_line("VOC_IO::READ("), "SONOLIST.HANDLE_BLOCK") +
                called_from(driver_line("HANDLE_BLOCK()"), "SONOLIST"));
}

TEST_F(Program, TypeCodeAboveSevenCarriesTheCode) {
  // Codes 0 to 7 name block types, so 9 fails in the conversion, and the report repeats it as the
  // error value.
  const auto ended = run_file(builder().header().marker(1).block(9, 0, {}));
  EXPECT_EQ(ended.code, 5);
  EXPECT_EQ(dos_.output(),
            "\r\nmarker= 1** Unhandled CONSTRAINT_ERROR\r\n"
            "   Index or Subtype out of bounds - Pos of Error Value =  9\r\nOn Line Number" +
                line_image(reader_line("void READ(", "VOC_DATA::TO_BLOCK_TYPE(code)")) +
                " In VOC_IO.READ\r\n" +
                called_from(step_line("VOC_IO::READ("), "SONOLIST.HANDLE_BLOCK") +
                called_from(driver_line("HANDLE_BLOCK()"), "SONOLIST"));
}

TEST_F(Program, TailOver128CharactersEndsInTheRangeFailure) {
  // The tail is 201 characters long and holds one word. The scan for that word's end runs past
  // position 128 and fails at 129, the value in the report.
  const auto ended = run(" " + std::string(200, 'n'));
  EXPECT_EQ(ended.code, 5);
  EXPECT_EQ(dos_.output(),
            "** Unhandled CONSTRAINT_ERROR\r\n"
            "   Index or Subtype out of bounds - Pos of Error Value =  129\r\nOn Line Number" +
                line_image(source_line("console/command_line.cc", "void scan_words(",
                                       "while (P <= tail.length && !is_blank")) +
                " In COMMAND_LINE.PARAMETER_COUNT\r\n" +
                called_from(driver_line("PARAMETER_COUNT()"), "SONOLIST"));
  EXPECT_EQ(dos_.calls(dos_function::open_file), 0);
}

TEST_F(Program, BreakRunsTheExitStepsThenHandsItOn) {
  // The break arrives while the program reads the file's header.
  dos_.on_next_read([this] { dos_.interrupt(0x23); });
  // The break ends the run during the header's read, so neither a block nor a failure report is
  // written. The exit steps run once, and then the break is passed on once.
  const auto ended = run_file(builder().header().marker(7).terminator());
  EXPECT_EQ(ended.code, 1);
  EXPECT_EQ(actions_run, std::vector{runtime::exit_kind::break_request});
  EXPECT_EQ(dos_.breaks_passed_on(), 1);
  EXPECT_EQ(dos_.output(), "");
}

TEST_F(Program, TrapsGiveTheReportInTheOperationsActiveThen) {
  struct Case {
    std::uint8_t interrupt;
    const char* detail_line;
  } cases[] = {{0x00, "   Divide By Zero Detected"}, {0x04, "   Arithmetic Overflow Detected"}};
  // The hooks hold c by reference, which is valid because both fire within this iteration's run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail_line);
    start_afresh();
    // The header has been read; the trap comes in the read of the first block.
    dos_.on_next_read(
        [this, &c] { dos_.on_next_read([this, &c] { dos_.interrupt(c.interrupt); }); });
    const auto ended = run_file(builder().header().marker(7).terminator());
    EXPECT_EQ(ended.code, 5);
    // This line is expected twice. The trap brings no line of its own, so DOS_IO.READ is listed
    // with the line of the call that entered it.
    const int read_call = reader_line("void READ(", "read_exactly(F, &code");
    EXPECT_EQ(dos_.output(), "** Unhandled NUMERIC_ERROR\r\n" + std::string(c.detail_line) +
                                 "\r\nOn Line Number" + line_image(read_call) +
                                 " In DOS_IO.READ\r\n" + called_from(read_call, "VOC_IO.READ") +
                                 called_from(step_line("VOC_IO::READ("), "SONOLIST.HANDLE_BLOCK") +
                                 called_from(driver_line("HANDLE_BLOCK()"), "SONOLIST"));
  }
}

TEST_F(Program, ForeignExceptionsEndInTheReport) {
  struct Case {
    const char* what;
    void (*thrower)();
    const char* heading;
  } cases[] = {
      {"library exception", [] { throw std::runtime_error("library"); },
       "** Unhandled User Exception - Unknown Generic Exception\r\n"},
      {"out of memory", [] { throw std::bad_alloc(); },
       "** Unhandled STORAGE_ERROR\r\n   Heap Overflow\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_afresh();
    // The header's read is the first of the run, so the exception passes through DOS_IO.READ and
    // VOC_IO.OPEN before it reaches the report.
    dos_.on_next_read(c.thrower);
    const auto ended = run_file(builder().header().terminator());
    EXPECT_EQ(ended.code, 5);
    const int read_call = reader_line("void OPEN(", "DOS_IO::READ(F.FILE, bytes.data()");
    EXPECT_EQ(dos_.output(), c.heading + std::string("On Line Number") + line_image(read_call) +
                                 " In DOS_IO.READ\r\n" + called_from(read_call, "VOC_IO.OPEN") +
                                 called_from(driver_line("VOC_IO::OPEN("), "SONOLIST"));
  }
}

// The host's start-up, before the frame runs, only takes memory and threads
// for the providers: whatever leaves it ends in the STORAGE_ERROR report with
// no operation active, through the exit steps, and nothing else runs.
TEST_F(Program, HostStartUpFailureEndsInTheStartUpStorageReport) {
  // Put back at the end, so that a handler set during start_host does not stay in force for later
  // tests.
  const std::terminate_handler previous = std::get_terminate();
  const program::frame_host host{[]() noexcept { return true; }, []() noexcept { return true; }};
  struct Case {
    const char* what;
    void (*thrower)();
  } cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }},
      {"no thread",
       [] {
         throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
       }},
      {"anything else", [] { throw 42; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_afresh();
    // These runs bypass program::run, and the report must find no operation active, so whatever an
    // earlier run left on the stack goes first.
    runtime::reset_operations();
    const auto ended = run_to_end([&] { program::start_host(host, c.thrower); });
    EXPECT_EQ(ended.code, 5);
    EXPECT_EQ(dos_.output(),
              "** Unhandled STORAGE_ERROR\r\n   Heap Overflow\r\n"
              "On Line Number 0 In *uninitializable task or main program*\r\n");
    EXPECT_EQ(actions_run, std::vector<runtime::exit_kind>{runtime::exit_kind::failure_report});
  }
  // A start-up that does not throw simply returns to its caller, so no run_to_end is needed:
  // nothing is written and no exit step is taken.
  start_afresh();
  bool started = false;
  program::start_host(host, [&] { started = true; });
  EXPECT_TRUE(started);
  EXPECT_EQ(dos_.output(), "");
  EXPECT_TRUE(actions_run.empty());
  std::set_terminate(previous);
}

TEST_F(Program, WriteErrorOnStandardOutputEndsWithCodeFive) {
  dos_.set_free_space(4);  // the first line break and two characters
  const auto ended = run_file(builder().header().marker(7).marker(8).terminator());
  EXPECT_EQ(ended.code, 5);
  // The first report is cut off after "ma". The failure report would go to the same full output,
  // so just the code and the exit step tell of the failure.
  EXPECT_EQ(dos_.output(), "\r\nma");
  EXPECT_EQ(actions_run, std::vector{runtime::exit_kind::failure_report});
}

}  // namespace
