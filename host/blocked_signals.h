// Signals held back on the calling thread for the life of a scope, and the
// sets the program holds: a thread started meanwhile keeps the mask.
#pragma once

#include <signal.h>

namespace host {

// The frame's and the console's asynchronous signals: the break (INT), the
// ending ones (TERM, HUP, QUIT, PIPE), the stop and the continuation (TSTP,
// CONT). They are handled on the main thread only, one at a time.
sigset_t asynchronous_signals();
// Every signal, SIGFPE among them.
sigset_t all_signals();

class blocked_signals {
 public:
  explicit blocked_signals(const sigset_t& set) { pthread_sigmask(SIG_BLOCK, &set, &previous_); }
  ~blocked_signals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  blocked_signals(const blocked_signals&) = delete;
  blocked_signals& operator=(const blocked_signals&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace host
