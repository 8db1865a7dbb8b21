#include "runtime/exit_actions.h"

#include <array>
#include <atomic>
#include <cstddef>

namespace runtime {
namespace {

std::array<exit_action, 8> actions{};
std::size_t action_count = 0;
// Set by the first exit; a signal can interrupt an exit that is under way.
std::atomic<bool> exit_started{false};

}  // namespace

void register_exit_action(exit_action action) noexcept {
  for (std::size_t i = 0; i < action_count; ++i) {
    if (actions[i] == action) return;
  }
  if (action_count < actions.size()) actions[action_count++] = action;
}

void run_exit_actions(exit_kind how) noexcept {
  if (exit_started.exchange(true)) return;
  for (std::size_t i = action_count; i > 0; --i) actions[i - 1](how);
}

void reset_exit_actions() noexcept {
  action_count = 0;
  exit_started = false;
}

}  // namespace runtime
