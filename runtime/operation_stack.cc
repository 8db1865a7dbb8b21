/*
 * Keeps the active operations and the current line in variables shared by the whole program.
 * Guards push on construction and pop on destruction, so they must end in reverse order. The first
 * guard that an exception leaves saves the stack and line before the pops destroy them.
 */
#include "runtime/operation_stack.h"

#include <exception>
#include <limits>

#include "runtime/failure.h"

namespace runtime {
namespace {

stack_snapshot active;
std::uint16_t line_now = 0;

stack_snapshot unwound;
std::uint16_t unwound_line = 0;
// Set by the first guard that an exception leaves, cleared by the next entry
// into an operation, so one unwinding records the stack once, at its deepest.
bool unwound_recorded = false;

}  // namespace

std::uint16_t line_of(runtime::source_location where) noexcept {
  return static_cast<std::uint16_t>(where.line() & std::numeric_limits<std::uint16_t>::max());
}

std::uint16_t current_line() noexcept {
  return line_now;
}

void set_current_line(std::uint16_t line) noexcept {
  line_now = line;
}

std::span<const stack_entry> active_operations() noexcept {
  return active.view();
}

void copy_active_operations(stack_snapshot& into) noexcept {
  for (std::size_t i = 0; i < active.depth; ++i) into.entries[i] = active.entries[i];
  into.depth = active.depth;
}

const stack_snapshot& stack_at_last_unwind() noexcept {
  return unwound;
}

std::uint16_t line_at_last_unwind() noexcept {
  return unwound_line;
}

void reset_operations() noexcept {
  active.depth = 0;
  line_now = 0;
  unwound.depth = 0;
  unwound_line = 0;
  unwound_recorded = false;
}

operation::operation(const char* dotted_name, runtime::source_location caller)
    : exceptions_at_entry_(std::uncaught_exceptions()) {
  const std::uint16_t line = line_of(caller);
  line_now = line;
  // Checked before the push: the 65th nested entry raises. A constructor that throws gets no
  // destructor call, so the depth stays balanced.
  if (active.depth == max_stack_depth) {
    raise(predefined::STORAGE_ERROR, detail::stack_overflow, 0, 0, caller);
  }
  active.entries[active.depth] = {dotted_name, line};
  ++active.depth;
  unwound_recorded = false;
}

operation::~operation() {
  // Comparing with the count at entry keeps a guard created during an earlier unwinding from
  // taking that exception for its own.
  if (std::uncaught_exceptions() > exceptions_at_entry_ && !unwound_recorded) {
    // Copied before the pop, so this operation's own entry is included.
    copy_active_operations(unwound);
    unwound_line = line_now;
    unwound_recorded = true;
  }
  --active.depth;
}

}  // namespace runtime
