/*
 * Tests the runtime's decimal images, checked arithmetic, range checks, failures, operation stack
 * and exit actions. Failing statements run inside failure_of, which hands back the failure, and
 * describe turns it into a short text with name, detail code and value. The stack tests enter
 * nested operations whose guards record the caller's line, then compare the stack kept by the
 * failure with lines noted through __LINE__. The operation stack and the exit actions outlive a
 * single test, so they are reset before use.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>
#include <string>

#include "runtime/checked.h"
#include "runtime/exit_actions.h"
#include "runtime/failure.h"
#include "runtime/image.h"
#include "runtime/operation_stack.h"
#include "runtime/source_location.h"
#include "tests/support/failure_matchers.h"

namespace {

using runtime::predefined;
using testing_support::describe;
using testing_support::failure_of;

class Runtime : public ::testing::Test {
 protected:
  // Entries left by an earlier test would shift the depths and indexes that the stack tests
  // compare.
  void SetUp() override { runtime::reset_operations(); }
};

TEST_F(Runtime, DecimalImage) {
  // A value that is not negative has a blank where the minus sign would be. The smallest 64-bit
  // value is here because it has no positive counterpart: an image made by negating it first would
  // overflow.
  struct Case {
    std::int64_t value;
    const char* image;
  } cases[] = {
      {0, " 0"},
      {8, " 8"},
      {8000, " 8000"},
      {-5, "-5"},
      {65535, " 65535"},
      {-32768, "-32768"},
      {2147483647, " 2147483647"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(runtime::decimal_image(c.value), c.image);
  }
}

TEST_F(Runtime, CheckedArithmeticRaisesNumericError) {
  // The products sit right at the edge: 256 * 128 is 32768, one past the 16-bit range, and 65536 *
  // 32768 is one past the 32-bit range, while its negative just fits. -32768 / -1 would be 32768,
  // so it is an overflow, code 1, and not a division by zero, code 2.
  struct Case {
    const char* what;
    std::function<void()> statement;
    const char* failure;
  } cases[] = {
      {"16-bit sum", [] { runtime::add16(32767, 1); }, "NUMERIC_ERROR 1 0"},
      {"16-bit difference", [] { runtime::sub16(-32768, 1); }, "NUMERIC_ERROR 1 0"},
      {"16-bit product", [] { runtime::mul16(256, 128); }, "NUMERIC_ERROR 1 0"},
      {"16-bit quotient by zero", [] { runtime::div16(1, 0); }, "NUMERIC_ERROR 2 0"},
      {"16-bit quotient that overflows", [] { runtime::div16(-32768, -1); }, "NUMERIC_ERROR 1 0"},
      {"32-bit sum", [] { runtime::add32(2147483647, 1); }, "NUMERIC_ERROR 1 0"},
      {"32-bit product", [] { runtime::mul32(65536, 32768); }, "NUMERIC_ERROR 1 0"},
      {"32-bit quotient by zero", [] { runtime::div32(7, 0); }, "NUMERIC_ERROR 2 0"},
      {"in range", [] { runtime::add16(32766, 1); }, "no failure"},
      {"negative in range", [] { runtime::mul32(-65536, 32768); }, "no failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(describe(failure_of(c.statement)), c.failure);
  }
  EXPECT_EQ(runtime::div32(1'000'000, 100), 10000);
  EXPECT_EQ(runtime::div16(-7, 2), -3);  // truncated toward zero
}

TEST_F(Runtime, RangeCheckCarriesDetailAndValue) {
  // The arguments are the value, the lowest and highest allowed, and the detail code. Both ends
  // belong to the range, so 7 passes and comes back; 8 fails with code 13 and itself as the value.
  EXPECT_EQ(runtime::in_range(7, 0, 7, 13), 7);
  EXPECT_EQ(describe(failure_of([] { runtime::in_range(8, 0, 7, 13); })), "CONSTRAINT_ERROR 13 8");
  EXPECT_EQ(describe(failure_of([] { runtime::in_range(-2, 0, 9, 1); })), "CONSTRAINT_ERROR 1 -2");
}

TEST_F(Runtime, DeclaredFailuresAreTheSameByName) {
  constexpr runtime::declared_failure data_error{"VOC_IO.DATA_ERROR"};
  // An array of its own has another address than the literal, so the match below holds only if
  // names are compared by their text.
  const char copy[] = "VOC_IO.DATA_ERROR";
  const auto raised = failure_of([&] { runtime::raise(data_error); });
  ASSERT_TRUE(raised);
  EXPECT_TRUE(raised->is(runtime::declared_failure{copy}));
  EXPECT_FALSE(raised->is(runtime::declared_failure{"VOC_IO.NAME_ERROR"}));
  EXPECT_FALSE(raised->is(predefined::CONSTRAINT_ERROR));
  EXPECT_STREQ(raised->what(), "VOC_IO.DATA_ERROR");

  const auto unnamed = failure_of([] { runtime::raise(runtime::declared_failure{nullptr}); });
  ASSERT_TRUE(unnamed);
  // A failure without a name matches nothing, not even another one without a name, though what()
  // still gives a text for it.
  EXPECT_FALSE(unnamed->is(runtime::declared_failure{nullptr}));
  EXPECT_STREQ(unnamed->what(), "Unknown Generic Exception");
}

// Three nested operations, each entered from a known line.
int inner_raise_line = 0;
int middle_call_line = 0;
int outer_call_line = 0;

void inner(runtime::source_location caller = runtime::source_location::current()) {
  runtime::operation guard{"TEST.INNER", caller};
  // Noted while the function runs, because the raise leaves it at once. The raise has to stay on
  // the very next line.
  inner_raise_line = __LINE__ + 1;
  runtime::raise(runtime::declared_failure{"TEST.FAILED"});
}

void middle(runtime::source_location caller = runtime::source_location::current()) {
  runtime::operation guard{"TEST.MIDDLE", caller};
  middle_call_line = __LINE__ + 1;
  inner();
}

TEST_F(Runtime, FailureKeepsTheStackAndLinesOfItsRaise) {
  runtime::operation main_program{"TEST", runtime::source_location{}};
  const auto raised = failure_of([] {
    outer_call_line = __LINE__ + 1;
    middle();
  });
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->line(), inner_raise_line);
  ASSERT_EQ(raised->stack().size(), 3U);
  EXPECT_STREQ(raised->stack()[0].name, "TEST");
  // An entry's line is the one it was entered from, not a line inside it. The main program was
  // given an empty source location, hence 0; TEST.MIDDLE has the line in the lambda and TEST.INNER
  // the one in middle().
  EXPECT_EQ(raised->stack()[0].line, 0);
  EXPECT_STREQ(raised->stack()[1].name, "TEST.MIDDLE");
  EXPECT_EQ(raised->stack()[1].line, outer_call_line);
  EXPECT_STREQ(raised->stack()[2].name, "TEST.INNER");
  EXPECT_EQ(raised->stack()[2].line, middle_call_line);
  // The guards of the operations the failure left have popped their entries.
  EXPECT_EQ(runtime::active_operations().size(), 1U);
}

void throws_bad_alloc(runtime::source_location caller = runtime::source_location::current()) {
  runtime::operation guard{"TEST.ALLOCATE", caller};
  throw std::bad_alloc();
}

TEST_F(Runtime, ForeignExceptionLeavesTheStackItUnwound) {
  runtime::operation main_program{"TEST", runtime::source_location{}};
  int call_line = 0;
  try {
    call_line = __LINE__ + 1;
    throws_bad_alloc();
  } catch (const std::bad_alloc&) {
  }
  // TEST.ALLOCATE has already left the active stack, but the copy kept at the unwind still has
  // both entries. As bad_alloc brings no line, the line of the call into the innermost operation
  // is kept with it.
  const auto& unwound = runtime::stack_at_last_unwind();
  ASSERT_EQ(unwound.depth, 2U);
  EXPECT_STREQ(unwound.entries[1].name, "TEST.ALLOCATE");
  EXPECT_EQ(unwound.entries[1].line, call_line);
  EXPECT_EQ(runtime::line_at_last_unwind(), call_line);
}

void recurse(int depth, runtime::source_location caller = runtime::source_location::current()) {
  runtime::operation guard{"TEST.RECURSE", caller};
  // True for each depth reached from 0, so the guard's own failure is what ends the recursion.
  if (depth >= 0) recurse(depth + 1);
}

TEST_F(Runtime, TooDeepACallChainIsStorageError) {
  const auto raised = failure_of([] { recurse(0); });
  ASSERT_TRUE(raised);
  EXPECT_TRUE(raised->is(predefined::STORAGE_ERROR));
  EXPECT_EQ(raised->detail_code(), runtime::detail::stack_overflow);
  // No main program is entered here, so the full stack consists of TEST.RECURSE alone, and it is
  // empty again once the failure has passed all the guards.
  EXPECT_EQ(raised->stack().size(), runtime::max_stack_depth);
  EXPECT_TRUE(runtime::active_operations().empty());
}

}  // namespace

namespace exit_order {
// The actions are plain functions that get nothing but the kind of exit, so the record they share
// is at namespace scope.
std::string ran;
void first(runtime::exit_kind how) noexcept {
  ran += how == runtime::exit_kind::break_request ? "B1" : "1";
}
void second(runtime::exit_kind how) noexcept {
  ran += how == runtime::exit_kind::break_request ? "B2" : "2";
}
}  // namespace exit_order

TEST(ExitActions, RunOnceLastRegisteredFirst) {
  runtime::reset_exit_actions();
  exit_order::ran.clear();
  runtime::register_exit_action(exit_order::first);
  runtime::register_exit_action(exit_order::second);
  // Registering `first` again changes nothing: a second entry would give "B1B2B1", and a move to
  // the end "B1B2". The later normal run adds no text, as the actions have already run.
  runtime::register_exit_action(exit_order::first);
  runtime::run_exit_actions(runtime::exit_kind::break_request);
  runtime::run_exit_actions(runtime::exit_kind::normal);
  EXPECT_EQ(exit_order::ran, "B2B1");
  runtime::reset_exit_actions();
}
