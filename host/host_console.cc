#include "host/host_console.h"

#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "host/blocked_signals.h"
#include "runtime/exit_actions.h"

namespace host {
namespace {

// The state is shared between the program and its signal handlers, which
// run with every signal of this unit held (see asynchronous_signals), so no step
// here is interrupted by another step here. Everything a handler calls is
// async-signal-safe: tcgetattr, tcsetattr, tcflush, tcgetpgrp, getpgrp,
// sigaction, pthread_sigmask, raise and _exit.
volatile std::sig_atomic_t mode_on = 0;   // the run's mode is on the terminal
volatile std::sig_atomic_t run_over = 0;  // from now on the mode stays off
termios found_settings{};                 // what the run's mode replaced
termios run_settings{};

// Quitting by Ctrl-\ is a way out the run's mode leaves open, so it restores
// the terminal like the signals that end a run from outside.
constexpr int ending_signals[] = {SIGTERM, SIGHUP, SIGPIPE, SIGQUIT};

// A process outside the terminal's foreground process group that changes
// the terminal is stopped by SIGTTOU, and would change it under another
// program's feet: it leaves the terminal alone.
bool in_foreground() {
  return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
}

// Takes the settings as the terminal has them now, unless the run's mode is
// already on (after SIGSTOP and SIGCONT the shell may have changed them back).
void put_mode_on() {
  if (run_over != 0 || !in_foreground()) return;
  if (mode_on == 0) {
    termios current{};
    if (::tcgetattr(STDIN_FILENO, &current) != 0) return;
    found_settings = current;
    run_settings = current;
    run_settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    run_settings.c_lflag |= ISIG;
    // With MIN 1 the terminal polls readable as soon as one byte waits.
    run_settings.c_cc[VMIN] = 1;
    run_settings.c_cc[VTIME] = 0;
  }
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &run_settings) == 0) mode_on = 1;
}

// The keys pressed during the run, to cut silences short, are discarded
// rather than left for the shell. TCSANOW: a signal handler must not wait
// for output to drain.
void put_mode_off() {
  if (mode_on == 0) return;
  mode_on = 0;
  if (!in_foreground()) return;
  ::tcflush(STDIN_FILENO, TCIFLUSH);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &found_settings);
}

void restore_at_exit(runtime::exit_kind /*how*/) noexcept {
  const blocked_signals held(asynchronous_signals());
  run_over = 1;
  put_mode_off();
}

void on_signal(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = asynchronous_signals();
  action.sa_flags = SA_RESTART;
  ::sigaction(signal_number, &action, nullptr);
}

void default_action(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}

// Raises the signal with its default action; it arrives when unblocked.
void raise_by_default(int signal_number) {
  default_action(signal_number);
  ::raise(signal_number);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
}

// SIGTERM, SIGHUP, SIGPIPE, SIGQUIT: the exit steps stop the sound at once
// and restore the terminal (put_mode_off again in case an exit that was
// already under way had not got there), then the program ends by the signal.
void on_ending_signal(int signal_number) {
  run_over = 1;
  runtime::run_exit_actions(runtime::exit_kind::break_request);
  put_mode_off();
  raise_by_default(signal_number);
  ::_exit(128 + signal_number);
}

void on_stop_signal(int signal_number) {
  const int saved_errno = errno;
  put_mode_off();
  raise_by_default(signal_number);
  // Continued. A process group without a parent in the session is not
  // stopped at all (the signal is discarded), so the mode goes back on here
  // as well as in the SIGCONT handler.
  on_signal(signal_number, on_stop_signal);
  put_mode_on();
  errno = saved_errno;
}

void on_continue_signal(int /*signal_number*/) {
  const int saved_errno = errno;
  put_mode_on();
  errno = saved_errno;
}

bool ignored_at_start(int signal_number) {
  struct sigaction current {};
  return ::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void start_console() noexcept {
  const blocked_signals held(asynchronous_signals());
  for (const int signal_number : ending_signals) {
    if (!ignored_at_start(signal_number)) on_signal(signal_number, on_ending_signal);
  }
  if (!ignored_at_start(SIGTSTP)) on_signal(SIGTSTP, on_stop_signal);
  on_signal(SIGCONT, on_continue_signal);
  runtime::register_exit_action(restore_at_exit);
  put_mode_on();
}

}  // namespace host
