// COMMAND_LINE: the command-line arguments as blank-separated words, read
// afresh from the command tail in the program segment prefix on every call.
// The blank is the only separator: tabs and quotation marks belong to words.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/source_location.h"

namespace COMMAND_LINE {

// The number of words, 0 to 64.
std::int16_t PARAMETER_COUNT(runtime::source_location caller = runtime::source_location::current());

// The N-th word (from 1) as typed; the empty string when there is none,
// which includes every N below 1.
std::string PARAMETER(std::int16_t N,
                      runtime::source_location caller = runtime::source_location::current());

}  // namespace COMMAND_LINE
