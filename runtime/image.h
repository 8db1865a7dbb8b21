// The decimal image of a whole number: a blank before the digits of a value of
// 0 or more, a minus sign before the digits of a negative one, no other
// padding. So 8000 gives " 8000" and -5 gives "-5".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace runtime {

std::string decimal_image(std::int64_t value);

// The same image formed in `room` without allocating, for code that may run
// in a signal handler (the failure report of a trap).
struct image_room {
  char characters[24];
};
std::string_view decimal_image(std::int64_t value, image_room& room) noexcept;

}  // namespace runtime
