// The common exit steps: units register what must happen on every end of the
// program (restoring the terminal, draining or stopping the sound, closing the
// text output), and the program's exit runs them, the last registered first,
// before it hands the exit code to DOS.
#pragma once

namespace runtime {

enum class exit_kind {
  normal,          // the driver returned, or ended with a given code
  failure_report,  // after the unhandled-failure report
  break_request,   // Ctrl-C: stop at once
};

using exit_action = void (*)(exit_kind how) noexcept;

// At most a handful of actions; registering the same action twice keeps one.
void register_exit_action(exit_action action) noexcept;

// Runs every registered action once; a second call runs nothing (an exit that
// starts while another is under way, from a signal, does not repeat them).
void run_exit_actions(exit_kind how) noexcept;

// For tests: forgets the registered actions and that they ran.
void reset_exit_actions() noexcept;

}  // namespace runtime
