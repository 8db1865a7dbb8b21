#include "host/player_frame.h"

#include <cxxabi.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <typeinfo>

#include "host/real_time_pc.h"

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

}  // namespace

void player_dos_services::set_interrupt_vector(std::uint8_t number,
                                               dos::interrupt_handler handler) {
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

void player_dos_services::terminate_with_code(std::uint8_t code) {
  // A piece of the report that the sound reached after the program's own
  // end failed to be written: the run ends as a write error ends it.
  const real_time_pc* pc = installed_real_time_pc();
  if (pc != nullptr && pc->output_failed()) code = 5;
  if (in_signal_handler || without_static_destructors) ::_exit(code);
  std::exit(code);
}

dos::reply player_dos_services::write_file(std::uint16_t handle, const void* buffer,
                                           std::uint16_t count) {
  real_time_pc* pc = installed_real_time_pc();
  if (handle != dos::standard_output || pc == nullptr)
    return dos_services::write_file(handle, buffer, count);
  if (!pc->say(std::span<const char>(static_cast<const char*>(buffer), count)))
    return dos::failure(dos::error::general_failure);
  return dos::success(count);
}

void player_dos_services::write_text(const char* text) {
  real_time_pc* pc = installed_real_time_pc();
  if (pc == nullptr) {
    dos_services::write_text(text);
    return;
  }
  const char* end = std::strchr(text, '$');
  pc->say(std::span<const char>(text, end != nullptr ? end : text + std::strlen(text)));
}

dos::reply player_dos_services::read_file(std::uint16_t handle, void* buffer, std::uint16_t count) {
  if (real_time_pc* pc = installed_real_time_pc()) pc->block_read();
  return dos_services::read_file(handle, buffer, count);
}

void player_dos_services::pass_break_to_startup_handler() {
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

bool on_main_thread() noexcept {
  // On Linux the first thread's id is the process id.
  return ::gettid() == ::getpid();
}

bool lack_of_storage_in_flight() noexcept {
  const std::type_info* type = abi::__cxa_current_exception_type();
  return type == nullptr || *type == typeid(std::bad_alloc) ||
         *type == typeid(std::bad_array_new_length);
}

}  // namespace host
