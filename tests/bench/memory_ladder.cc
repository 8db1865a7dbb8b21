// The low-memory ladder by hand (see tests/support/memory_ladder.h): every
// limit from the smallest at which the loader starts sonolist up to 64 MB,
// one line each with what the run gave, then the count of each kind.
// Usage: memory_ladder [path/to/sonolist]   (the build's sonolist)
#include "tests/support/memory_ladder.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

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
  std::map<memory_ladder::kind, int> counts;
  for (const std::uint64_t limit : memory_ladder::runner::limits_from(bottom)) {
    const memory_ladder::run_result result = runner.run(limit);
    const memory_ladder::kind found = runner.classify(result);
    ++counts[found];
    std::printf("%6llu KB  %-13s  %s\n", static_cast<unsigned long long>(limit / 1024),
                memory_ladder::name_of(found), memory_ladder::runner::describe(result).c_str());
    std::fflush(stdout);
  }
  for (const auto& [found, count] : counts) {
    std::printf("%s: %d\n", memory_ladder::name_of(found), count);
  }
  std::filesystem::remove_all(directory);
  return counts.count(memory_ladder::kind::failure) == 0 ? 0 : 1;
}
