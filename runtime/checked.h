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

// One checked operation on one width: called as a function, with the caller's
// position taken where it is called.
template <typename T, T (*apply)(T, T, runtime::source_location)>
struct checked_operation {
  T operator()(T a, T b,
               runtime::source_location where = runtime::source_location::current()) const {
    return apply(a, b, where);
  }
};

template <typename T>
T sum(T a, T b, runtime::source_location where) {
  return fits_or_overflow<T>(static_cast<long long>(a) + b, where);
}
template <typename T>
T difference(T a, T b, runtime::source_location where) {
  return fits_or_overflow<T>(static_cast<long long>(a) - b, where);
}
template <typename T>
T product(T a, T b, runtime::source_location where) {
  return fits_or_overflow<T>(static_cast<long long>(a) * b, where);
}

}  // namespace checked_detail

// 16-bit signed.
inline constexpr checked_detail::checked_operation<std::int16_t, checked_detail::sum> add16{};
inline constexpr checked_detail::checked_operation<std::int16_t, checked_detail::difference>
    sub16{};
inline constexpr checked_detail::checked_operation<std::int16_t, checked_detail::product> mul16{};
inline constexpr checked_detail::checked_operation<std::int16_t, checked_detail::quotient> div16{};

// 32-bit signed.
inline constexpr checked_detail::checked_operation<std::int32_t, checked_detail::sum> add32{};
inline constexpr checked_detail::checked_operation<std::int32_t, checked_detail::difference>
    sub32{};
inline constexpr checked_detail::checked_operation<std::int32_t, checked_detail::product> mul32{};
inline constexpr checked_detail::checked_operation<std::int32_t, checked_detail::quotient> div32{};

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
