// A fixture for the program frame with the fake DOS, clock and ports: the
// standard output open on the fake's recorded handle 1, no exit actions
// registered, and a way to run a statement until the program ends. Test
// programs that use it link the speaker recorder in place of PC_SOUND.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "console/standard_output.h"
#include "runtime/exit_actions.h"
#include "speaker/clock.h"
#include "speaker/ports.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_dos.h"
#include "tests/support/fake_dos_fixture.h"
#include "tests/support/fake_ports.h"

namespace testing_support {

class FakeProgram : public FakeDos {
 protected:
  void SetUp() override {
    FakeDos::SetUp();
    runtime::reset_exit_actions();
    standard_output::open();
    // Silences pass a millisecond a reading, without waiting.
    clock_.set_step(1'000'000);
    pc::install(clock_);
    pc::install(ports_);
  }

  // Runs `statement`, which must end the program (DOS function 00h or 4Ch),
  // and gives how it ended; a statement that returns is a test failure.
  fake::program_ended run_to_end(const std::function<void()>& statement) {
    try {
      statement();
    } catch (const fake::program_ended& ended) {
      return ended;
    }
    ADD_FAILURE() << "the program did not end";
    return {};
  }

  fake::clock clock_;
  fake::pc_ports ports_;
};

}  // namespace testing_support
