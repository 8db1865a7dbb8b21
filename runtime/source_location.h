// The position of a call, for the operation stack and the failure report.
// std::source_location where the standard library offers it; clang 14 with
// libstdc++ 12 (the fuzzing build) lacks the builtin it needs, so there the
// same thing is made from __builtin_LINE, which both compilers evaluate at the
// caller when it stands in a default argument. The browser build's library
// has no <source_location> header at all.
#pragma once

#include <cstdint>
#if __has_include(<source_location>)
#include <source_location>
#endif

namespace runtime {

#if defined(__cpp_lib_source_location)
using source_location = std::source_location;
#else
struct source_location {
  static constexpr source_location current(std::uint_least32_t line = __builtin_LINE()) noexcept {
    source_location where;
    where.line_ = line;
    return where;
  }
  constexpr std::uint_least32_t line() const noexcept { return line_; }

 private:
  std::uint_least32_t line_ = 0;
};
#endif

}  // namespace runtime
