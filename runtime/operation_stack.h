// The stack of active operations and the current line.
//
// Every operation of the system's units carries a dotted name. While it runs,
// its name stands on this stack together with the line of the statement that
// called it, so that the failure report can say where a failure arose and
// through which calls it was reached. A guard alone knows only the line where
// it is constructed, inside the called operation, so each operation takes its
// caller's position as a trailing defaulted runtime::source_location parameter and
// hands it to the guard:
//
//   void READ(VOC_FILE& F, VOC_BLOCK& B, runtime::source_location caller =
//   runtime::source_location::current()) {
//     runtime::operation guard{"VOC_IO.READ", caller};
//     ...
//   }
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/source_location.h"

namespace runtime {

struct stack_entry {
  const char* name = nullptr;
  std::uint16_t line = 0;  // the line of the calling statement; 0 for the main program
};

// Deeper than any call chain of this program; a push beyond it raises
// STORAGE_ERROR with the detail "Recursion Stack Overflow".
inline constexpr std::size_t max_stack_depth = 64;

struct stack_snapshot {
  std::array<stack_entry, max_stack_depth> entries{};
  std::size_t depth = 0;

  // Innermost entry last.
  std::span<const stack_entry> view() const noexcept { return {entries.data(), depth}; }
};

// Lines are 16-bit whole numbers.
std::uint16_t line_of(runtime::source_location where) noexcept;

std::uint16_t current_line() noexcept;
void set_current_line(std::uint16_t line) noexcept;
inline void set_current_line(runtime::source_location where) noexcept {
  set_current_line(line_of(where));
}

std::span<const stack_entry> active_operations() noexcept;
void copy_active_operations(stack_snapshot& into) noexcept;

// The stack and current line as they were when an exception that is not one of
// our failures (std::bad_alloc, a library's exception) began to leave the
// operations: the guards record it while they unwind, since nothing else sees
// the stack before it is gone.
const stack_snapshot& stack_at_last_unwind() noexcept;
std::uint16_t line_at_last_unwind() noexcept;

// Empties the stack; for the program's entry and for tests.
void reset_operations() noexcept;

// Pushes {name, caller's line} on construction and pops on destruction.
class operation {
 public:
  operation(const char* dotted_name, runtime::source_location caller);
  ~operation();
  operation(const operation&) = delete;
  operation& operator=(const operation&) = delete;

 private:
  int exceptions_at_entry_;
};

}  // namespace runtime
