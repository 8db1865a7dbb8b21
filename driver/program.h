// The program frame around the driver: the start-up in its fixed order, the
// unhandled-failure report and the exit.
#pragma once

namespace program {

// What the frame asks of its host, which alone knows the system's threads and
// the C++ runtime's exception in flight: whether the caller runs on the
// program's first thread, and whether the exception in flight (looked at
// without copying it) is a lack of memory, or no exception at all.
struct frame_host {
  bool (*on_main_thread)() noexcept;
  bool (*lack_of_storage_in_flight)() noexcept;
};

// From here to the end of the program, an end by std::terminate on the main
// thread gives the STORAGE_ERROR report with the operations active then, and
// exit code 5, in place of an abort: before run() whatever the cause, and
// afterwards when it comes for want of memory (a std::bad_alloc that meets a
// function that may not throw, or no exception at all, which is how the C++
// runtime ends a program that has no memory left to throw one in).
void watch_for_lack_of_storage(const frame_host& host);

// What start_host() ends in when the host's start-up fails.
[[noreturn]] void host_start_up_failed();

// The host's start-up, before run(): `start` installs the host's providers
// (the DOS provider must be installed already, for the report). That
// start-up only takes memory and threads for the providers, so whatever
// leaves it is a lack of storage: the STORAGE_ERROR report in its start-up
// form (no operation is active yet) and exit code 5.
template <typename Start>
void start_host(const frame_host& host, const Start& start) {
  watch_for_lack_of_storage(host);
  try {
    start();
  } catch (...) {
    host_start_up_failed();
  }
}

// Takes over the divide-error, overflow and break interrupts, refuses a DOS
// before 2.0, starts the units, runs the driver and ends the program: exit
// code 0 after a normal run, 5 after the failure report. Needs an installed
// DOS provider; never returns.
[[noreturn]] void run();

}  // namespace program
