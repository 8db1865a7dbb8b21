// The failures of the standard text input and output.
#pragma once

#include "runtime/failure.h"

namespace IO_EXCEPTIONS {

inline constexpr runtime::declared_failure STATUS_ERROR{"IO_EXCEPTIONS.STATUS_ERROR"};
inline constexpr runtime::declared_failure MODE_ERROR{"IO_EXCEPTIONS.MODE_ERROR"};
inline constexpr runtime::declared_failure USE_ERROR{"IO_EXCEPTIONS.USE_ERROR"};

}  // namespace IO_EXCEPTIONS
