#include "console/program_exit.h"

#include <cstdint>
#include <cstdlib>

#include "dosio/dos_services.h"

namespace program_exit {

void end_program(int code, runtime::exit_kind how) {
  runtime::run_exit_actions(how);
  dos::provider().terminate_with_code(static_cast<std::uint8_t>(code & 0xFF));
  // A provider whose program end returns is broken; the run cannot go on.
  std::abort();
}

}  // namespace program_exit
