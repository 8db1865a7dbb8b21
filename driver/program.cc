#include "driver/program.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "console/program_exit.h"
#include "console/standard_output.h"
#include "dosio/dos_services.h"
#include "driver/sonolist.h"
#include "report/failure_report.h"
#include "runtime/failure.h"
#include "runtime/operation_stack.h"
#include "speaker/pc_clock.h"
#include "speaker/pc_sound.h"

namespace program {
namespace {

using runtime::exit_kind;
using runtime::predefined;

// Function 09h writes up to the "$".
constexpr char old_dos_refusal[] = "** This Program Requires MS-DOS 2.0 or newer$";

// A trap that reaches its handler cannot be handled where it arose (on the
// host it comes as a signal), so it ends the run in the report at once.
[[noreturn]] void trap(std::uint8_t detail_code) {
  failure_report::write_trap(predefined::NUMERIC_ERROR, detail_code);
  program_exit::end_program(5, exit_kind::failure_report);
}

void on_divide_error() {
  trap(runtime::detail::divide_by_zero);
}
void on_overflow() {
  trap(runtime::detail::overflow);
}

// The exit steps first, so that the output is complete whatever the earlier
// handling does; exit code 1 when that handling returns.
void on_break() {
  runtime::run_exit_actions(exit_kind::break_request);
  dos::provider().pass_break_to_startup_handler();
  program_exit::end_program(1, exit_kind::break_request);
}

void take_over_interrupts() {
  dos::services& dos = dos::provider();
  dos.set_interrupt_vector(dos::divide_error_interrupt, on_divide_error);
  dos.set_interrupt_vector(dos::overflow_interrupt, on_overflow);
  dos.set_interrupt_vector(dos::break_interrupt, on_break);
}

// Before 2.0, DOS has neither file handles nor exit codes.
void refuse_old_dos() {
  dos::services& dos = dos::provider();
  if ((dos.get_version().ax & 0xFF) >= 2) return;
  dos.write_text(old_dos_refusal);
  dos.terminate_program();
}

// Each unit starts once, in this order. Only PC_SOUND and PC_CLOCK have a
// start-up; the other units keep no state.
void start_units() {
  PC_SOUND::START_UP();
  PC_CLOCK::START_UP();
}

// The exception in flight is looked at without copying it: with no memory
// left, rethrowing it to test its type would itself end in std::terminate.
frame_host host_answers{};
std::atomic<bool> frame_is_up{false};
std::atomic<bool> terminating{false};

[[noreturn]] void report_lack_of_storage() {
  failure_report::write_trap(predefined::STORAGE_ERROR, runtime::detail::heap_overflow);
  program_exit::end_program(5, exit_kind::failure_report);
}

void on_terminate() {
  if (host_answers.on_main_thread() && !terminating.exchange(true) &&
      (!frame_is_up || host_answers.lack_of_storage_in_flight())) {
    report_lack_of_storage();
  }
  std::abort();
}

}  // namespace

void watch_for_lack_of_storage(const frame_host& host) {
  host_answers = host;
  std::set_terminate(on_terminate);
}

void host_start_up_failed() {
  report_lack_of_storage();
}

void run() {
  frame_is_up = true;
  take_over_interrupts();
  refuse_old_dos();
  standard_output::open();
  try {
    start_units();
    runtime::set_current_line(0);
    SONOLIST::body();
  } catch (const runtime::failure& failed) {
    failure_report::write(failed);
    program_exit::end_program(5, exit_kind::failure_report);
  } catch (const std::exception& raised) {
    failure_report::write_foreign(raised);
    program_exit::end_program(5, exit_kind::failure_report);
  }
  program_exit::end_program(0, exit_kind::normal);
}

}  // namespace program
