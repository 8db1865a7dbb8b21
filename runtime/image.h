// The decimal image of a whole number: a blank before the digits of a value of
// 0 or more, a minus sign before the digits of a negative one, no other
// padding. So 8000 gives " 8000" and -5 gives "-5".
#pragma once

#include <cstdint>
#include <string>

namespace runtime {

std::string decimal_image(std::int64_t value);

}  // namespace runtime
