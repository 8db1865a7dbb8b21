// Failures: the one exception type that carries a failure's identity, and the
// operations that raise one. A failure is either predefined (with a detail code
// and up to two values) or declared by a unit under its dotted name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>

#include "runtime/operation_stack.h"
#include "runtime/source_location.h"

namespace runtime {

enum class predefined : std::uint8_t {
  CONSTRAINT_ERROR,
  NUMERIC_ERROR,
  PROGRAM_ERROR,
  STORAGE_ERROR,
  TASKING_ERROR,
};

const char* image(predefined which) noexcept;

// A failure declared by a unit. Units define one constant per name, for
// example `inline constexpr runtime::declared_failure DATA_ERROR{"VOC_IO.DATA_ERROR"};`.
// Two declared failures are the same failure when their dotted names are equal.
struct declared_failure {
  const char* name;
};

// Detail codes of the predefined failures that this program raises.
namespace detail {
inline constexpr std::uint8_t index_16_bit = 1;    // CONSTRAINT_ERROR, a 16-bit value
inline constexpr std::uint8_t no_case_limb = 3;    // CONSTRAINT_ERROR
inline constexpr std::uint8_t variant_field = 12;  // CONSTRAINT_ERROR
inline constexpr std::uint8_t index_32_bit = 13;   // CONSTRAINT_ERROR, a 32-bit value
inline constexpr std::uint8_t overflow = 1;        // NUMERIC_ERROR
inline constexpr std::uint8_t divide_by_zero = 2;  // NUMERIC_ERROR
inline constexpr std::uint8_t heap_overflow = 1;   // STORAGE_ERROR
inline constexpr std::uint8_t stack_overflow = 2;  // STORAGE_ERROR
}  // namespace detail

class failure : public std::exception {
 public:
  // A declared failure; a null name is a failure whose name cannot be found.
  failure(declared_failure declared, std::uint16_t line) noexcept;
  failure(predefined which, std::uint8_t detail_code, std::int32_t value, std::int32_t second_value,
          std::uint16_t line) noexcept;

  bool is(declared_failure declared) const noexcept;
  bool is(predefined which) const noexcept;

  bool is_declared() const noexcept { return is_declared_; }
  // The dotted name of a declared failure, or null when it cannot be found.
  const char* name() const noexcept { return name_; }
  predefined which() const noexcept { return which_; }
  std::uint8_t detail_code() const noexcept { return detail_code_; }
  std::int32_t value() const noexcept { return value_; }
  std::int32_t second_value() const noexcept { return second_value_; }

  // The current line and the stack of active operations at the raise.
  std::uint16_t line() const noexcept { return line_; }
  std::span<const stack_entry> stack() const noexcept;

  const char* what() const noexcept override;

 private:
  bool is_declared_ = false;
  const char* name_ = nullptr;
  predefined which_ = predefined::PROGRAM_ERROR;
  std::uint8_t detail_code_ = 0;
  std::int32_t value_ = 0;
  std::int32_t second_value_ = 0;
  std::uint16_t line_ = 0;
  stack_snapshot stack_;
};

[[noreturn]] void raise(declared_failure declared,
                        runtime::source_location where = runtime::source_location::current());
[[noreturn]] void raise(predefined which, std::uint8_t detail_code, std::int32_t value = 0,
                        std::int32_t second_value = 0,
                        runtime::source_location where = runtime::source_location::current());

}  // namespace runtime
