// Whole-number arithmetic on the widths the system names, checked: a result
// that does not fit raises NUMERIC_ERROR ("Arithmetic Overflow Detected"), a
// division by zero NUMERIC_ERROR ("Divide By Zero Detected"). Range
// conversions raise CONSTRAINT_ERROR with the detail code and value the caller
// gives. Each helper takes its caller's position, the line of the statement.
#pragma once

#include <cstdint>

#include "runtime/failure.h"
#include "runtime/source_location.h"

namespace runtime {

namespace checked_detail {

template <typename T>
T fits_or_overflow(long long wide, runtime::source_location where) {
  T narrow{};
  if (__builtin_add_overflow(wide, 0, &narrow)) {
    raise(predefined::NUMERIC_ERROR, detail::overflow, 0, 0, where);
  }
  return narrow;
}

template <typename T>
T quotient(T dividend, T divisor, runtime::source_location where) {
  if (divisor == 0) raise(predefined::NUMERIC_ERROR, detail::divide_by_zero, 0, 0, where);
  return fits_or_overflow<T>(static_cast<long long>(dividend) / divisor, where);
}

}  // namespace checked_detail

// 16-bit signed.
inline std::int16_t add16(std::int16_t a, std::int16_t b,
                          runtime::source_location where = runtime::source_location::current()) {
  return checked_detail::fits_or_overflow<std::int16_t>(static_cast<long long>(a) + b, where);
}
inline std::int16_t sub16(std::int16_t a, std::int16_t b,
                          runtime::source_location where = runtime::source_location::current()) {
  return checked_detail::fits_or_overflow<std::int16_t>(static_cast<long long>(a) - b, where);
}
inline std::int16_t mul16(std::int16_t a, std::int16_t b,
                          runtime::source_location where = runtime::source_location::current()) {
  return checked_detail::fits_or_overflow<std::int16_t>(static_cast<long long>(a) * b, where);
}
inline std::int16_t div16(std::int16_t a, std::int16_t b,
                          runtime::source_location where = runtime::source_location::current()) {
  return checked_detail::quotient(a, b, where);
}

// 32-bit signed.
inline std::int32_t add32(std::int32_t a, std::int32_t b,
                          runtime::source_location where = runtime::source_location::current()) {
  return checked_detail::fits_or_overflow<std::int32_t>(static_cast<long long>(a) + b, where);
}
inline std::int32_t sub32(std::int32_t a, std::int32_t b,
                          runtime::source_location where = runtime::source_location::current()) {
  return checked_detail::fits_or_overflow<std::int32_t>(static_cast<long long>(a) - b, where);
}
inline std::int32_t mul32(std::int32_t a, std::int32_t b,
                          runtime::source_location where = runtime::source_location::current()) {
  return checked_detail::fits_or_overflow<std::int32_t>(static_cast<long long>(a) * b, where);
}
inline std::int32_t div32(std::int32_t a, std::int32_t b,
                          runtime::source_location where = runtime::source_location::current()) {
  return checked_detail::quotient(a, b, where);
}

// Gives `value` when it lies in first..last, else raises CONSTRAINT_ERROR with
// `detail_code` and `value` itself as the value the report shows.
inline std::int32_t in_range(std::int32_t value, std::int32_t first, std::int32_t last,
                             std::uint8_t detail_code,
                             runtime::source_location where = runtime::source_location::current()) {
  if (value < first || value > last) {
    raise(predefined::CONSTRAINT_ERROR, detail_code, value, 0, where);
  }
  return value;
}

}  // namespace runtime
