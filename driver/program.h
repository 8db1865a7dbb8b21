// The program frame around the driver: the start-up in its fixed order, the
// unhandled-failure report and the exit.
#pragma once

namespace program {

// Takes over the divide-error, overflow and break interrupts, refuses a DOS
// before 2.0, starts the units, runs the driver and ends the program: exit
// code 0 after a normal run, 5 after the failure report. Needs an installed
// DOS provider; never returns.
[[noreturn]] void run();

}  // namespace program
