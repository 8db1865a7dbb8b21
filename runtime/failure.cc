/*
 * Builds, compares and throws the exception that carries a failure. Both forms of raise make the
 * caller's line current and then construct the failure, whose constructor copies the active
 * operations. The exception therefore still holds the call chain after unwinding has popped it.
 */
#include "runtime/failure.h"

#include <string_view>

namespace runtime {

const char* image(predefined which) noexcept {
  switch (which) {
    case predefined::CONSTRAINT_ERROR: return "CONSTRAINT_ERROR";
    case predefined::NUMERIC_ERROR: return "NUMERIC_ERROR";
    case predefined::PROGRAM_ERROR: return "PROGRAM_ERROR";
    case predefined::STORAGE_ERROR: return "STORAGE_ERROR";
    case predefined::TASKING_ERROR: return "TASKING_ERROR";
  }
  return "PROGRAM_ERROR";
}

// Only the pointer to the name is kept, so the text must outlive the exception.
failure::failure(declared_failure declared, std::uint16_t line) noexcept
    : is_declared_(true), name_(declared.name), line_(line) {
  copy_active_operations(stack_);
}

failure::failure(predefined which, std::uint8_t detail_code, std::int32_t value,
                 std::int32_t second_value, std::uint16_t line) noexcept
    : which_(which),
      detail_code_(detail_code),
      value_(value),
      second_value_(second_value),
      line_(line) {
  copy_active_operations(stack_);
}

bool failure::is(declared_failure declared) const noexcept {
  // Compares the text, not the pointers; a null name equals nothing, not even another null name.
  return is_declared_ && name_ != nullptr && declared.name != nullptr &&
         std::string_view(name_) == std::string_view(declared.name);
}

bool failure::is(predefined which) const noexcept {
  // A declared failure leaves which_ at PROGRAM_ERROR, so without the flag it would match that
  // one.
  return !is_declared_ && which_ == which;
}

std::span<const stack_entry> failure::stack() const noexcept {
  return stack_.view();
}

const char* failure::what() const noexcept {
  if (!is_declared_) return image(which_);
  return name_ != nullptr ? name_ : "Unknown Generic Exception";
}

void raise(declared_failure declared, runtime::source_location where) {
  // The guards record the current line while unwinding, so it must be set before the throw.
  set_current_line(where);
  throw failure(declared, line_of(where));
}

void raise(predefined which, std::uint8_t detail_code, std::int32_t value,
           std::int32_t second_value, runtime::source_location where) {
  set_current_line(where);
  throw failure(which, detail_code, value, second_value, line_of(where));
}

}  // namespace runtime
