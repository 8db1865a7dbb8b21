/*
 * Checks that standard_output passes each non-empty piece to DOS and stops writing once it is
 * closed. Closing happens either through the exit actions or through a failed write, which ends
 * the program with code 5. An exit action registered by the fixture records how the program ended.
 */
#include "console/standard_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/exit_actions.h"
#include "tests/support/program_fixture.h"

namespace {

using fake::dos_function;

// Kept at namespace level because the exit action is a plain function with no object to write to.
std::vector<runtime::exit_kind> actions_run;
void record_action(runtime::exit_kind how) noexcept {
  actions_run.push_back(how);
}

class StandardOutput : public testing_support::FakeProgram {
 protected:
  void SetUp() override {
    FakeProgram::SetUp();
    actions_run.clear();
    runtime::register_exit_action(record_action);
  }
};

TEST_F(StandardOutput, EachPieceIsOneWriteOnHandleOne) {
  standard_output::put("sound");
  EXPECT_EQ(dos_.output(), "sound");
  standard_output::put_line_break();
  // The empty piece makes no DOS call, which leaves two writes.
  standard_output::put("");
  EXPECT_EQ(dos_.output(), "sound\r\n");
  EXPECT_EQ(dos_.calls(dos_function::write_file), 2);
}

TEST_F(StandardOutput, PieceLongerThanOneDosWriteArrivesWhole) {
  // More than the 65535 bytes a 16-bit DOS count can express, so two writes are needed.
  const std::string piece(70000, 'z');
  standard_output::put(piece);
  EXPECT_EQ(dos_.output(), piece);
  EXPECT_EQ(dos_.calls(dos_function::write_file), 2);
}

TEST_F(StandardOutput, WriteErrorEndsWithCodeFiveAndNoFurtherOutput) {
  struct Case {
    const char* what;
    std::function<void(fake::dos_services&)> arrange;
    std::string shown;
  } cases[] = {
      {"refused", [](fake::dos_services& dos) { dos.fail_next(dos_function::write_file, 31); }, ""},
      {"short", [](fake::dos_services& dos) { dos.set_free_space(3); }, "abc"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::dos_services dos;
    dos::install(dos);
    runtime::reset_exit_actions();
    runtime::register_exit_action(record_action);
    actions_run.clear();
    // The output is opened on the new fake before the failure is arranged, so that the failure
    // meets the write of "abcdef".
    standard_output::open();
    c.arrange(dos);
    const auto ended = run_to_end([] { standard_output::put("abcdef"); });
    EXPECT_EQ(ended.code, 5);
    EXPECT_EQ(actions_run, std::vector{runtime::exit_kind::failure_report});
    EXPECT_FALSE(standard_output::is_open());
    standard_output::put("more");
    EXPECT_EQ(dos.output(), c.shown);
  }
}

TEST_F(StandardOutput, ExitStepsCloseTheOutput) {
  standard_output::put("before");
  runtime::run_exit_actions(runtime::exit_kind::normal);
  EXPECT_FALSE(standard_output::is_open());
  standard_output::put("after");
  EXPECT_EQ(dos_.output(), "before");
}

}  // namespace
