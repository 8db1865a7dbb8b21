#include "console/standard_output.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "console/program_exit.h"
#include "dosio/dos_services.h"

namespace standard_output {
namespace {

// Atomic because the break and the trap reach the exit steps from a signal.
std::atomic<bool> output_open{true};

void close_output(runtime::exit_kind /*how*/) noexcept {
  output_open = false;
}

[[noreturn]] void write_failed() {
  output_open = false;
  program_exit::end_program(5, runtime::exit_kind::failure_report);
}

}  // namespace

void open() {
  output_open = true;
  runtime::register_exit_action(close_output);
}

bool is_open() {
  return output_open;
}

void put(std::string_view text) {
  if (!output_open) return;
  // Function 40h moves at most 65535 bytes a call; no piece of this program
  // is that long, but a longer one still reaches the output whole.
  while (!text.empty()) {
    const auto count = static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), UINT16_MAX));
    const dos::reply answer = dos::provider().write_file(dos::standard_output, text.data(), count);
    if (answer.carry || answer.ax != count) write_failed();
    text.remove_prefix(count);
  }
}

void put_line_break() {
  put("\r\n");
}

}  // namespace standard_output
