// The common exit steps: every end of the program runs the registered exit
// actions (closing the text output among them), then hands the low 8 bits of
// the exit code to DOS (function 4Ch).
#pragma once

#include "runtime/exit_actions.h"

namespace program_exit {

[[noreturn]] void end_program(int code, runtime::exit_kind how);

}  // namespace program_exit
