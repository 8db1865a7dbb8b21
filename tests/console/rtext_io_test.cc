/*
 * Checks how RTEXT_IO::KEYPRESS finds out whether input is waiting, without reading any of it. The
 * access kind in the file's record selects one of two DOS queries, and the fake DOS counts both to
 * show which was used. Refusals by DOS, and files that are closed or open for output, must surface
 * as IO_EXCEPTIONS failures with the caller's line on the recorded stack. FCONVERT is checked
 * separately as plain access to the record.
 */
#include "console/rtext_io.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/failure_matchers.h"
#include "tests/support/fake_dos_fixture.h"

namespace {

using fake::dos_function;
using testing_support::describe;
using testing_support::failure_of;

class KeyTest : public testing_support::FakeDos {};

TEST_F(KeyTest, StandardInputIsAskedByHandleAndNothingIsRead) {
  // Nothing is ready yet, so this first query answers false; it is one of the five counted below.
  // The repeated calls after it show that asking does not use up the waiting input.
  EXPECT_FALSE(RTEXT_IO::KEYPRESS());
  dos_.set_input_ready(dos::standard_input, true);
  for (int call = 0; call < 3; ++call) EXPECT_TRUE(RTEXT_IO::KEYPRESS());
  EXPECT_TRUE(RTEXT_IO::KEYPRESS(RTEXT_IO::standard_input));
  EXPECT_EQ(dos_.calls(dos_function::handle_input_status), 5);
  EXPECT_EQ(dos_.calls(dos_function::input_status), 0);
  EXPECT_EQ(dos_.calls(dos_function::read_file), 0);
}

TEST_F(KeyTest, HandleAndConsoleRecordsUseTheirOwnQuery) {
  const RTEXT_IO::text_file handle_seven{
      .open = true, .record = {.access = RTEXT_IO::access_kind::dos_handle, .handle = 7}};
  // The handle 9 is there to be ignored: a console record is answered from standard input,
  // whatever its handle says.
  const RTEXT_IO::text_file console{
      .open = true, .record = {.access = RTEXT_IO::access_kind::console, .handle = 9}};
  dos_.set_input_ready(7, true);
  EXPECT_TRUE(RTEXT_IO::KEYPRESS(handle_seven));
  EXPECT_FALSE(RTEXT_IO::KEYPRESS(console));  // standard input: nothing waits
  dos_.set_input_ready(dos::standard_input, true);
  EXPECT_TRUE(RTEXT_IO::KEYPRESS(console));
  EXPECT_EQ(dos_.calls(dos_function::handle_input_status), 1);
  EXPECT_EQ(dos_.calls(dos_function::input_status), 2);
}

TEST_F(KeyTest, Failures) {
  const RTEXT_IO::text_file closed;
  const RTEXT_IO::text_file console{.open = true,
                                    .record = {.access = RTEXT_IO::access_kind::console}};
  // `refused` names both the DOS function made to fail and the one whose calls are counted. A
  // `code` of 0 arranges no failure: those rows fail on the file's own state, before DOS is asked,
  // hence 0 queries. Code 5 becomes MODE_ERROR for either query, and the other codes here become
  // USE_ERROR.
  struct Case {
    const char* what;
    const RTEXT_IO::text_file& file;
    dos_function refused;
    std::uint16_t code;
    const char* failure;
    int queries;
  } cases[] = {
      {"closed", closed, dos_function::handle_input_status, 0, "IO_EXCEPTIONS.STATUS_ERROR", 0},
      {"open for output", RTEXT_IO::standard_output, dos_function::handle_input_status, 0,
       "IO_EXCEPTIONS.MODE_ERROR", 0},
      {"access denied", RTEXT_IO::standard_input, dos_function::handle_input_status, 5,
       "IO_EXCEPTIONS.MODE_ERROR", 1},
      {"invalid handle", RTEXT_IO::standard_input, dos_function::handle_input_status, 6,
       "IO_EXCEPTIONS.USE_ERROR", 1},
      {"invalid function", RTEXT_IO::standard_input, dos_function::handle_input_status, 1,
       "IO_EXCEPTIONS.USE_ERROR", 1},
      {"console, access denied", console, dos_function::input_status, 5, "IO_EXCEPTIONS.MODE_ERROR",
       1},
      {"console, general failure", console, dos_function::input_status, 31,
       "IO_EXCEPTIONS.USE_ERROR", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fake for each row starts the call counts at zero. The variable does not hide the
    // namespace in `dos::install`, since a name before `::` is looked up only among namespaces and
    // types.
    fake::dos_services dos;
    dos::install(dos);
    if (c.code != 0) dos.fail_next(c.refused, c.code);
    const int line = __LINE__ + 1;
    const auto raised = failure_of([&] { RTEXT_IO::KEYPRESS(c.file); });
    EXPECT_EQ(describe(raised), c.failure);
    EXPECT_EQ(dos.calls(c.refused), c.queries);
    ASSERT_TRUE(raised);
    ASSERT_EQ(raised->stack().size(), 1u);
    EXPECT_STREQ(raised->stack()[0].name, "RTEXT_IO.KEYPRESS");
    EXPECT_EQ(raised->stack()[0].line, line);
    // The failure must also take KEYPRESS off the list of active operations on its way out.
    EXPECT_TRUE(runtime::active_operations().empty());
  }
}

TEST_F(KeyTest, FormWithoutAFileCallsTheFormWithOne) {
  dos_.fail_next(dos_function::handle_input_status, 6);
  const int line = __LINE__ + 1;
  const auto raised = failure_of([] { RTEXT_IO::KEYPRESS(); });
  ASSERT_TRUE(raised);
  // Entry 0 is the call made here and entry 1 the call that the short form makes to the form with
  // a file, so the second line belongs to the library source.
  ASSERT_EQ(raised->stack().size(), 2u);
  EXPECT_STREQ(raised->stack()[0].name, "RTEXT_IO.KEYPRESS");
  EXPECT_EQ(raised->stack()[0].line, line);
  EXPECT_STREQ(raised->stack()[1].name, "RTEXT_IO.KEYPRESS");
  EXPECT_NE(raised->stack()[1].line, line);
}

TEST_F(KeyTest, FconvertGivesTheRecordUnchanged) {
  const RTEXT_IO::text_file file{.open = false,
                                 .record = {.access = RTEXT_IO::access_kind::console,
                                            .mode = RTEXT_IO::direction::output,
                                            .handle = 42}};
  const RTEXT_IO::file_record& record = RTEXT_IO::FCONVERT(file);
  // Comparing addresses shows that a reference into the file is returned, not a copy, and that a
  // closed file is accepted.
  EXPECT_EQ(&record, &file.record);
  EXPECT_EQ(record.handle, 42);
  EXPECT_TRUE(runtime::active_operations().empty());
  EXPECT_EQ(&RTEXT_IO::current_input().record, &RTEXT_IO::standard_input.record);
}

}  // namespace
