// The program frame's DOS services on Linux: version, text, program end, the
// command tail, and the processor and break interrupts as signals.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_dos.h"
#include "host/notes.h"
#include "host/system_calls.h"

namespace host {
namespace {

// Set while a handler taken over by function 25h runs in signal context; the
// program end then leaves with _exit, the only way out that is safe there.
volatile sig_atomic_t in_signal_handler = 0;

std::atomic<bool> without_static_destructors{false};

std::atomic<dos::interrupt_handler> divide_error_handler{nullptr};
std::atomic<dos::interrupt_handler> break_handler{nullptr};

struct sigaction break_at_start {};
bool break_at_start_saved = false;

void run_handler(const std::atomic<dos::interrupt_handler>& handler) {
  in_signal_handler = 1;
  if (dos::interrupt_handler chosen = handler.load()) chosen();
  in_signal_handler = 0;
}

void on_sigfpe(int) {
  run_handler(divide_error_handler);
}
void on_sigint(int) {
  run_handler(break_handler);
}

// Every other signal waits while the break or the trap runs the exit steps.
void take_signal(int signal_number, void (*handler)(int), struct sigaction* previous) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigfillset(&action.sa_mask);
  ::sigaction(signal_number, &action, previous);
}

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

void dos_services::set_interrupt_vector(std::uint8_t number, dos::interrupt_handler handler) {
  switch (number) {
    case dos::divide_error_interrupt:
      divide_error_handler = handler;
      take_signal(SIGFPE, on_sigfpe, nullptr);
      break;
    case dos::break_interrupt:
      break_handler = handler;
      take_signal(SIGINT, on_sigint, break_at_start_saved ? nullptr : &break_at_start);
      break_at_start_saved = true;
      break;
    default: break;
  }
}

dos::reply dos_services::get_version() {
  return {.carry = false, .ax = 5, .dx = 0};
}

void dos_services::write_text(const char* text) {
  const char* end = std::strchr(text, '$');
  write_all(STDOUT_FILENO, text,
            end != nullptr ? static_cast<std::size_t>(end - text) : std::strlen(text));
}

void dos_services::terminate_program() {
  dos_services::terminate_with_code(0);
}

void dos_services::terminate_with_code(std::uint8_t code) {
  if (in_signal_handler || without_static_destructors) ::_exit(code);
  std::exit(code);
}

const dos::program_segment_prefix& dos_services::prefix() {
  return prefix_;
}

void dos_services::pass_break_to_startup_handler() {
  if (!break_at_start_saved) return;
  ::sigaction(SIGINT, &break_at_start, nullptr);
  // Inside the break handler SIGINT is blocked: raise it, then let it through.
  ::raise(SIGINT);
  sigset_t just_break;
  sigemptyset(&just_break);
  sigaddset(&just_break, SIGINT);
  ::sigprocmask(SIG_UNBLOCK, &just_break, nullptr);
}

void end_without_static_destructors() noexcept {
  without_static_destructors = true;
}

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
