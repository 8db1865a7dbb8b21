/*
 * Builds both signal sets by value, ready for a blocked_signals scope or for a signal handler's
 * mask.
 */
#include "host/blocked_signals.h"

#include <initializer_list>

namespace host {

sigset_t asynchronous_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGCONT}) {
    sigaddset(&set, signal_number);
  }
  return set;
}

sigset_t all_signals() {
  sigset_t set;
  sigfillset(&set);
  return set;
}

}  // namespace host
