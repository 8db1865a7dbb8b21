// The program that the terminal tests run on a pseudo-terminal: it takes
// standard input's terminal as the player does, waits out one silence and
// says how long it lasted.
//
//   console_probe MILLISECONDS [break]
//
// Prints "ready PID" once the console is set up and "ended MILLISECONDS"
// after the silence, then ends through the exit steps with code 0. With
// "break", Ctrl-C runs the exit steps and ends with code 1, as the player's
// break does.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dosio/dos_services.h"
#include "host/host_console.h"
#include "host/host_dos.h"
#include "host/monotonic_clock.h"
#include "runtime/exit_actions.h"
#include "speaker/voc_pc.h"

namespace {

void say(const std::string& line) {
  const std::string text = line + "\n";
  if (::write(STDOUT_FILENO, text.data(), text.size()) < 0) std::_Exit(3);
}

void on_break(int /*signal_number*/) {
  runtime::run_exit_actions(runtime::exit_kind::break_request);
  ::_exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // SIGQUIT dumps core by default; the tests want the ending, not the file.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);

  host::dos_services dos;
  dos::install(dos);
  host::monotonic_clock clock;
  pc::install(clock);
  if (argc > 2 && std::strcmp(argv[2], "break") == 0) std::signal(SIGINT, on_break);
  host::start_console();
  say("ready " + std::to_string(::getpid()));

  VOC_DATA::VOC_BLOCK block;
  block.KIND = VOC_DATA::BLOCK_TYPE::SILENCE;
  block.DURATION = static_cast<std::int32_t>(std::atol(argv[1]) * 4096 / 1000);
  const auto started = std::chrono::steady_clock::now();
  VOC_PC::PLAY(block);
  const auto lasted = std::chrono::steady_clock::now() - started;
  say("ended " +
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(lasted).count()));
  runtime::run_exit_actions(runtime::exit_kind::normal);
  return 0;
}
