/*
 * Answers whether input is waiting on a text file. The KEYPRESS without a file hands the current
 * input file to the other one, which tests the file's state and mode before it asks DOS.
 */
#include "console/rtext_io.h"

#include "runtime/operation_stack.h"

namespace RTEXT_IO {
namespace {

// Both input-status functions put their answer in AL; bit 0 tells "ready".
bool ready_bit(const dos::reply& answer) {
  // Only the low bit counts, so 0FFh in AL gives true and 00h false, whatever AH holds.
  return (answer.ax & 0x0001) != 0;
}

}  // namespace

const text_file& current_input() {
  return standard_input;
}

bool KEYPRESS(runtime::source_location caller) {
  runtime::operation guard{"RTEXT_IO.KEYPRESS", caller};
  return KEYPRESS(current_input());
}

bool KEYPRESS(const text_file& FILE, runtime::source_location caller) {
  runtime::operation guard{"RTEXT_IO.KEYPRESS", caller};
  if (!FILE.open) runtime::raise(IO_EXCEPTIONS::STATUS_ERROR);
  const file_record& record = FCONVERT(FILE);
  if (record.mode != direction::input) runtime::raise(IO_EXCEPTIONS::MODE_ERROR);
  const dos::reply answer = record.access == access_kind::console
                                ? dos::provider().input_status()
                                : dos::provider().handle_input_status(record.handle);
  // With the carry set AX is an error code, not a status: code 5 has bit 0 set and would read as
  // "ready".
  if (answer.carry) {
    runtime::raise(answer.ax == dos::error::access_denied ? IO_EXCEPTIONS::MODE_ERROR
                                                          : IO_EXCEPTIONS::USE_ERROR);
  }
  return ready_bit(answer);
}

const file_record& FCONVERT(const text_file& FILE, runtime::source_location caller) {
  runtime::operation guard{"RTEXT_IO.FCONVERT", caller};
  return FILE.record;
}

}  // namespace RTEXT_IO
