// The low-memory ladder by hand (see tests/support/memory_ladder.h): every
// 64 KB from 24 MB up to 64 MB, run several at a time, one line each with
// what the run gave, then the count of each kind and the time it took.
// Usage: memory_ladder [path/to/sonolist]   (the build's sonolist)
#include "tests/support/memory_ladder.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const std::string binary = argc > 1 ? argv[1] : SONOLIST_BINARY;
  const std::filesystem::path directory = std::filesystem::temp_directory_path() /
                                          ("sonolist-memory-ladder-" + std::to_string(::getpid()));
  memory_ladder::runner runner(binary, directory);
  if (!runner.take_normal_output()) {
    std::fprintf(stderr, "the run without a limit did not end normally\n");
    return 2;
  }
  const std::uint64_t bottom = runner.smallest_start();
  std::printf("the loader starts the program from %llu KB\n",
              static_cast<unsigned long long>(bottom / 1024));
  const auto started = std::chrono::steady_clock::now();
  const std::vector<std::uint64_t> limits = memory_ladder::runner::limits_from(bottom);
  const int parallel = memory_ladder::runner::parallel_runs();
  const std::vector<memory_ladder::run_result> results = runner.run_all(limits, parallel);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  std::map<memory_ladder::kind, int> counts;
  for (std::size_t at = 0; at < limits.size(); ++at) {
    const memory_ladder::kind found = runner.classify(results[at]);
    ++counts[found];
    std::printf("%6llu KB  %-13s  %s\n", static_cast<unsigned long long>(limits[at] / 1024),
                memory_ladder::name_of(found),
                memory_ladder::runner::describe(results[at]).c_str());
  }
  std::printf("%zu limits, %d at a time, in %.1f s\n", limits.size(), parallel, took.count());
  for (const auto& [found, count] : counts) {
    std::printf("%s: %d\n", memory_ladder::name_of(found), count);
  }
  std::filesystem::remove_all(directory);
  return counts.count(memory_ladder::kind::failure) == 0 ? 0 : 1;
}
