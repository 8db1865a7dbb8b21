// The DOS services that every program frame uses on Linux: version, text,
// program end, the command tail; and the standard descriptors.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_dos.h"
#include "host/notes.h"
#include "host/system_calls.h"

namespace host {
namespace {

// Writes all of `text`, retrying interrupted and partial writes; gives up
// silently on any other error, as there is nowhere to report it.
void write_all(int descriptor, const char* text, std::size_t count) {
  while (count > 0) {
    const ssize_t moved = system_calls.write(descriptor, text, count);
    if (moved < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (descriptor == STDOUT_FILENO)
      notes::standard_output_wrote(text, static_cast<std::size_t>(moved));
    text += moved;
    count -= static_cast<std::size_t>(moved);
  }
}

}  // namespace

void dos_services::set_command_line(int argc, const char* const* argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    tail += ' ';
    tail += argv[i];
  }
  dos::store_command_tail(prefix_, tail);
}

void dos_services::set_interrupt_vector(std::uint8_t, dos::interrupt_handler) {}

dos::reply dos_services::get_version() {
  return {.carry = false, .ax = 5, .dx = 0};
}

void dos_services::write_text(const char* text) {
  const char* end = std::strchr(text, '$');
  write_all(STDOUT_FILENO, text,
            end != nullptr ? static_cast<std::size_t>(end - text) : std::strlen(text));
}

void dos_services::terminate_program() {
  terminate_with_code(0);
  // Every override ends the program; the compiler cannot see that through
  // the virtual call.
  std::abort();
}

void dos_services::terminate_with_code(std::uint8_t code) {
  std::exit(code);
}

const dos::program_segment_prefix& dos_services::prefix() {
  return prefix_;
}

void dos_services::pass_break_to_startup_handler() {}

void open_standard_descriptors() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free descriptor, which is this one.
    const int opened = ::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
    if (opened != descriptor && opened >= 0) {
      ::dup2(opened, descriptor);
      ::close(opened);
    }
  }
}

}  // namespace host
