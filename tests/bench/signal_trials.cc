// Signals at pseudo-random moments of real runs on a terminal, as many runs
// as asked (see tests/support/signal_trials.h), and the count of runs that
// left the terminal's settings changed, hung or ended another way than their
// signal calls for. Each such run is printed with its seed, number and
// schedule, so that it can be run again alone.
// Usage: signal_trials [runs [seed [path/to/sonolist]]]   (1000, 1, the build's sonolist)
#include "tests/support/signal_trials.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  const auto runs =
      static_cast<std::uint32_t>(argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000);
  const auto seed = static_cast<std::uint32_t>(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1);
  const std::string binary = argc > 3 ? argv[3] : SONOLIST_BINARY;
  const std::filesystem::path directory = std::filesystem::temp_directory_path() /
                                          ("sonolist-signal-trials-" + std::to_string(::getpid()));
  const signal_trials::runner runner(binary, directory);
  std::uint32_t changed = 0;
  std::uint32_t hung = 0;
  std::uint32_t unexpected = 0;
  for (std::uint32_t number = 0; number < runs; ++number) {
    const signal_trials::outcome result = runner.run(seed, number);
    changed += result.terminal_changed ? 1 : 0;
    hung += result.hung ? 1 : 0;
    unexpected += result.unexpected_end ? 1 : 0;
    if (!result.good()) std::printf("%s\n", result.account.c_str());
    if ((number + 1) % 100 == 0) std::fprintf(stderr, "%u runs\n", number + 1);
  }
  std::printf("%u runs, seed %u: %u terminal states changed, %u hangs, %u unexpected ends\n", runs,
              seed, changed, hung, unexpected);
  std::filesystem::remove_all(directory);
  return changed + hung + unexpected == 0 ? 0 : 1;
}
