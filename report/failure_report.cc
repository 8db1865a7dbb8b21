/*
 * Prints the unhandled-failure report for a failure object, a foreign exception or a trap. Each
 * entry point reduces its case to an identity, a line and a stack, and write_report prints the
 * heading, the line and the call chain from those. A failure object brings its own line and stack,
 * a foreign exception relies on what the operation guards recorded while unwinding, and a trap
 * reads the state active at that moment.
 */
#include "report/failure_report.h"

#include <new>
#include <span>
#include <string_view>

#include "console/standard_output.h"
#include "runtime/image.h"
#include "runtime/operation_stack.h"

namespace failure_report {
namespace {

using runtime::predefined;
using runtime::stack_entry;
namespace detail = runtime::detail;

// What the report names: a declared failure (by name, null when it cannot be
// found) or a predefined one with its detail code and value.
struct identity {
  // Selects which fields count: `name` when true, the three after it when false.
  bool declared = false;
  const char* name = nullptr;
  predefined which = predefined::PROGRAM_ERROR;
  std::uint8_t detail_code = 0;
  std::int32_t value = 0;
};

void put(std::string_view text) {
  standard_output::put(text);
}

void put_image(std::int64_t value) {
  // The view that decimal_image returns points into `room`, so the text must be put out before
  // this function returns.
  runtime::image_room room;
  put(runtime::decimal_image(value, room));
}

void put_value_line(std::string_view text, std::int32_t value) {
  put(text);
  put_image(value);
}

// The detail line of a predefined failure, without its line break; false
// when the detail code has none.
bool put_detail_line(const identity& failed) {
  const std::uint8_t code = failed.detail_code;
  // A code has meaning only together with its failure: 1 is index_16_bit, overflow and
  // heap_overflow alike.
  switch (failed.which) {
    case predefined::CONSTRAINT_ERROR:
      if (code == detail::index_16_bit || code == detail::index_32_bit) {
        put_value_line("   Index or Subtype out of bounds - Pos of Error Value = ", failed.value);
        return true;
      }
      if (code == detail::no_case_limb) {
        put_value_line("   No limb for case value, pos of error value = ", failed.value);
        return true;
      }
      if (code == detail::variant_field) {
        put("   Variant record field not available");
        return true;
      }
      return false;
    case predefined::NUMERIC_ERROR:
      if (code == detail::overflow) put("   Arithmetic Overflow Detected");
      if (code == detail::divide_by_zero) put("   Divide By Zero Detected");
      return code == detail::overflow || code == detail::divide_by_zero;
    case predefined::STORAGE_ERROR:
      if (code == detail::heap_overflow) put("   Heap Overflow");
      if (code == detail::stack_overflow) put("   Recursion Stack Overflow");
      return code == detail::heap_overflow || code == detail::stack_overflow;
    default: return false;
  }
}

void put_heading(const identity& failed) {
  if (failed.declared) {
    put("** Unhandled User Exception - ");
    put(failed.name != nullptr ? failed.name : "Unknown Generic Exception");
  } else {
    put("** Unhandled ");
    put(runtime::image(failed.which));
    standard_output::put_line_break();
    // The line with the failure's name is already ended here, so returning skips the final break,
    // which would leave an empty line.
    if (!put_detail_line(failed)) return;
  }
  standard_output::put_line_break();
}

// From the innermost entry outward; the main program's entry, called from
// line 0, ends the list. An empty stack, or one that runs out before the
// main program, ends with the stand-in for it.
void put_operations(std::span<const stack_entry> stack) {
  // Entries are stored outermost first, so the index runs down to start at the innermost.
  for (std::size_t i = stack.size(); i > 0; --i) {
    const stack_entry& entry = stack[i - 1];
    put(" In ");
    put(entry.name);
    standard_output::put_line_break();
    if (entry.line == 0) return;
    put("Called from line number");
    put_image(entry.line);
  }
  put(" In *uninitializable task or main program*");
  standard_output::put_line_break();
}

void write_report(const identity& failed, std::uint16_t line, std::span<const stack_entry> stack) {
  put_heading(failed);
  // The failure must be tested along with the code, because divide_by_zero is also 2.
  const bool stack_overflow = !failed.declared && failed.which == predefined::STORAGE_ERROR &&
                              failed.detail_code == detail::stack_overflow;
  put(stack_overflow ? "From Procedure/Function Call on Line Number" : "On Line Number");
  put_image(line);
  put_operations(stack);
}

}  // namespace

void write(const runtime::failure& failed) {
  identity named;
  if (failed.is_declared()) {
    named = {.declared = true, .name = failed.name()};
  } else {
    named = {.which = failed.which(), .detail_code = failed.detail_code(), .value = failed.value()};
  }
  write_report(named, failed.line(), failed.stack());
}

void write_foreign(const std::exception& raised) {
  identity named{.declared = true, .name = nullptr};
  // The cast also matches classes derived from std::bad_alloc, such as std::bad_array_new_length.
  if (dynamic_cast<const std::bad_alloc*>(&raised) != nullptr) {
    named = {.which = predefined::STORAGE_ERROR, .detail_code = detail::heap_overflow};
  }
  // The guards have popped their entries by the time a handler outside them runs, so the recorded
  // copy is used instead of the active stack.
  write_report(named, runtime::line_at_last_unwind(), runtime::stack_at_last_unwind().view());
}

void write_trap(predefined which, std::uint8_t detail_code) {
  write_report({.which = which, .detail_code = detail_code}, runtime::current_line(),
               runtime::active_operations());
}

}  // namespace failure_report
