/*
 * Compares whole failure reports, line numbers included, with the text expected on the fake DOS
 * output. Small helpers enter an operation through a guard and then raise, throw or trap; the
 * fixture has already entered SONOLIST beneath them. In most tests failure_of catches the failure
 * and failure_report::write prints it afterwards, from the stack the failure carries. Foreign
 * exceptions and traps go through their own write functions. Expected lines come from __LINE__ or
 * from source_line, so moving a call away from the __LINE__ that counts towards it breaks the
 * test.
 */
#include "report/failure_report.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "runtime/operation_stack.h"
#include "runtime/source_location.h"
#include "tests/support/failure_matchers.h"
#include "tests/support/program_fixture.h"
#include "tests/support/source_lines.h"

namespace {

using runtime::predefined;
using testing_support::failure_of;
using testing_support::line_image;
using testing_support::source_line;

// Passed to source_line with pieces of this file's own text, such as "void recurse(": a helper
// that is renamed or reworded needs the same change in those strings.
const char* const this_file = "tests/report/failure_report_test.cc";

// The default argument is evaluated where the helper is called, so the guard records the line in
// the test, while the raise below has its own line in here. That gives the two different lines of
// a report.
void raise_in_step(predefined which, std::uint8_t detail_code, std::int32_t value,
                   runtime::source_location caller = runtime::source_location::current()) {
  runtime::operation guard{"TEST.STEP", caller};
  runtime::raise(which, detail_code, value);
}

void declared_in_step(const char* name,
                      runtime::source_location caller = runtime::source_location::current()) {
  runtime::operation guard{"TEST.STEP", caller};
  runtime::raise(runtime::declared_failure{name});
}

// The exception comes from `thrower` and has no line the runtime knows of; the guard's caller line
// is the one the report can give.
void throw_in_step(const std::function<void()>& thrower,
                   runtime::source_location caller = runtime::source_location::current()) {
  runtime::operation guard{"TEST.STEP", caller};
  thrower();
}

// Ends only at the depth limit of the operation stack.
void recurse(int depth, runtime::source_location caller = runtime::source_location::current()) {
  runtime::operation guard{"TEST.RECURSE", caller};
  // The condition holds at each depth from 0 up, so the recursion ends when a guard finds the
  // stack full and raises.
  if (depth >= 0) recurse(depth + 1);
}

// Nothing is thrown: the report is written while the guard is still alive, so TEST.STEP is on the
// active stack at that moment.
void trap_in_step(runtime::source_location caller = runtime::source_location::current()) {
  runtime::operation guard{"TEST.STEP", caller};
  failure_report::write_trap(predefined::NUMERIC_ERROR, runtime::detail::divide_by_zero);
}

class FailureReport : public testing_support::FakeProgram {
 protected:
  void SetUp() override {
    FakeProgram::SetUp();
    // Entered after the base class is set up and before any helper runs, so SONOLIST is the
    // outermost entry in the tests that keep it.
    main_program_.emplace("SONOLIST", runtime::source_location{});
  }
  void TearDown() override { main_program_.reset(); }

  // The report of the failure that `statement` raises.
  std::string report_of(const std::function<void()>& statement) {
    const auto raised = failure_of(statement);
    EXPECT_TRUE(raised.has_value());
    // EXPECT_TRUE does not leave the function, and a fatal assertion cannot be used in one that
    // returns a string, so an empty optional is turned away here before it is dereferenced.
    if (!raised) return {};
    failure_report::write(*raised);
    return dos_.output();
  }

  // Optional so that a test can end the main program early and raise with an empty stack.
  std::optional<runtime::operation> main_program_;
};

// The list every failure raised in TEST.STEP ends with.
std::string step_list(int raise_line, int call_line) {
  // Each entry gives the line reached inside it: first the raise in TEST.STEP, then the line in
  // SONOLIST from which TEST.STEP was entered.
  return "On Line Number" + line_image(raise_line) + " In TEST.STEP\r\nCalled from line number" +
         line_image(call_line) + " In SONOLIST\r\n";
}

TEST_F(FailureReport, PredefinedFailuresWithTheirDetailLines) {
  const int raise_line = source_line(this_file, "void raise_in_step(", "runtime::raise(");
  // A detail code has its meaning only together with the failure: 1 is a bound for
  // CONSTRAINT_ERROR, an overflow for NUMERIC_ERROR and the heap for STORAGE_ERROR. Codes 1, 3 and
  // 13 of CONSTRAINT_ERROR print the value, 12 prints a line without it, and 2 prints no detail
  // line at all.
  struct Case {
    predefined which;
    std::uint8_t detail_code;
    std::int32_t value;
    std::string heading;
  } cases[] = {
      {predefined::CONSTRAINT_ERROR, 1, 8,
       "** Unhandled CONSTRAINT_ERROR\r\n"
       "   Index or Subtype out of bounds - Pos of Error Value =  8\r\n"},
      {predefined::CONSTRAINT_ERROR, 13, 70000,
       "** Unhandled CONSTRAINT_ERROR\r\n"
       "   Index or Subtype out of bounds - Pos of Error Value =  70000\r\n"},
      {predefined::CONSTRAINT_ERROR, 13, -2,
       "** Unhandled CONSTRAINT_ERROR\r\n"
       "   Index or Subtype out of bounds - Pos of Error Value = -2\r\n"},
      {predefined::CONSTRAINT_ERROR, 3, 9,
       "** Unhandled CONSTRAINT_ERROR\r\n   No limb for case value, pos of error value =  9\r\n"},
      {predefined::CONSTRAINT_ERROR, 12, 0,
       "** Unhandled CONSTRAINT_ERROR\r\n   Variant record field not available\r\n"},
      {predefined::CONSTRAINT_ERROR, 2, 4, "** Unhandled CONSTRAINT_ERROR\r\n"},
      {predefined::NUMERIC_ERROR, 1, 0,
       "** Unhandled NUMERIC_ERROR\r\n   Arithmetic Overflow Detected\r\n"},
      {predefined::NUMERIC_ERROR, 2, 0,
       "** Unhandled NUMERIC_ERROR\r\n   Divide By Zero Detected\r\n"},
      {predefined::STORAGE_ERROR, 1, 0, "** Unhandled STORAGE_ERROR\r\n   Heap Overflow\r\n"},
      {predefined::PROGRAM_ERROR, 0, 0, "** Unhandled PROGRAM_ERROR\r\n"},
      {predefined::TASKING_ERROR, 1, 0, "** Unhandled TASKING_ERROR\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heading);
    // A new output for each case, so that the comparison sees one report and not those of the
    // cases before it.
    fake::dos_services dos;
    dos::install(dos);
    const int call_line = __LINE__ + 1;
    const auto raised = failure_of([&] { raise_in_step(c.which, c.detail_code, c.value); });
    failure_report::write(*raised);
    EXPECT_EQ(dos.output(), c.heading + step_list(raise_line, call_line));
  }
}

TEST_F(FailureReport, DeclaredFailureByNameOrUnknown) {
  const int raise_line = source_line(this_file, "void declared_in_step(", "runtime::raise(");
  // This is the line of EXPECT_EQ, though the lambda stands one lower: code in a macro's arguments
  // gets the line where the macro is used.
  const int call_line = __LINE__ + 1;
  EXPECT_EQ(
      report_of([] { declared_in_step("VOC_IO.DATA_ERROR"); }),
      "** Unhandled User Exception - VOC_IO.DATA_ERROR\r\n" + step_list(raise_line, call_line));
  // report_of reads the fixture's dos_, which now holds the first report, so the second one goes
  // to an output of its own.
  fake::dos_services dos;
  dos::install(dos);
  const int unknown_call = __LINE__ + 1;
  const auto raised = failure_of([] { declared_in_step(nullptr); });
  failure_report::write(*raised);
  EXPECT_EQ(dos.output(), "** Unhandled User Exception - Unknown Generic Exception\r\n" +
                              step_list(raise_line, unknown_call));
}

TEST_F(FailureReport, EmptyStackStandsInForTheMainProgram) {
  // With SONOLIST gone the raise happens in no operation. The report still has the raise's line,
  // but a fixed text takes the place of the name and no caller follows.
  main_program_.reset();
  const int raise_line = __LINE__ + 1;
  const auto raised = failure_of([] { runtime::raise(runtime::declared_failure{"TEST.FAILED"}); });
  failure_report::write(*raised);
  EXPECT_EQ(dos_.output(), "** Unhandled User Exception - TEST.FAILED\r\nOn Line Number" +
                               line_image(raise_line) +
                               " In *uninitializable task or main program*\r\n");
}

TEST_F(FailureReport, RecursionStackOverflowListsEveryCall) {
  const int recursive_call = source_line(this_file, "void recurse(", "recurse(depth + 1);");
  const int call_line = __LINE__ + 1;
  const auto raised = failure_of([] { recurse(0); });
  // The call that found the stack full is not in it: the stack holds what had been entered before,
  // SONOLIST included.
  ASSERT_EQ(raised->stack().size(), runtime::max_stack_depth);
  failure_report::write(*raised);
  std::string expected =
      "** Unhandled STORAGE_ERROR\r\n   Recursion Stack Overflow\r\n"
      "From Procedure/Function Call on Line Number" +
      line_image(recursive_call) + " In TEST.RECURSE\r\n";
  // Under SONOLIST, 63 calls of TEST.RECURSE: the innermost named above, the
  // outermost called from the test.
  for (std::size_t i = 0; i < runtime::max_stack_depth - 2; ++i) {
    // With 64 entries this runs 62 times: 63 entries of TEST.RECURSE have 62 calls between them,
    // and the call from SONOLIST is added after the loop.
    expected += "Called from line number" + line_image(recursive_call) + " In TEST.RECURSE\r\n";
  }
  expected += "Called from line number" + line_image(call_line) + " In SONOLIST\r\n";
  EXPECT_EQ(dos_.output(), expected);
}

// Such an exception carries no line of its own: the report gives the line of
// the call into the innermost operation that it left.
TEST_F(FailureReport, ForeignExceptionsAreReportedWhereTheyLeftTheOperations) {
  struct Case {
    const char* what;
    std::function<void()> thrower;
    std::string heading;
  } cases[] = {
      {"library exception", [] { throw std::runtime_error("from a library"); },
       "** Unhandled User Exception - Unknown Generic Exception\r\n"},
      {"out of memory", [] { throw std::bad_alloc(); },
       "** Unhandled STORAGE_ERROR\r\n   Heap Overflow\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::dos_services dos;
    dos::install(dos);
    // Two lines down, because the `try` stands between this line and the call.
    const int call_line = __LINE__ + 2;
    try {
      throw_in_step(c.thrower);
    } catch (const std::exception& raised) {
      // The guard in throw_in_step has gone by now, yet the report still names TEST.STEP, so it
      // cannot come from the active operations alone.
      failure_report::write_foreign(raised);
    }
    // The call's line appears twice: as the line of SONOLIST's call and, for want of a line of the
    // throw, as that of TEST.STEP.
    EXPECT_EQ(dos.output(), c.heading + step_list(call_line, call_line));
  }
}

TEST_F(FailureReport, TrapIsReportedInTheOperationsActiveNow) {
  const int call_line = __LINE__ + 1;
  trap_in_step();
  EXPECT_EQ(dos_.output(), "** Unhandled NUMERIC_ERROR\r\n   Divide By Zero Detected\r\n" +
                               step_list(call_line, call_line));
}

}  // namespace
