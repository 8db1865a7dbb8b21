// The real binary with little memory (see tests/support/memory_ladder.h):
// at every limit from 24 MB up to 64 MB, 64 KB apart, the run gives its
// normal result, plays on without sound with its one line, or ends in the
// STORAGE_ERROR report with exit code 5; never an abort or another death by
// a signal. The opening of the device failed in between, where SDL gave no
// error text or a string of dlerror's could not be made. build/release/tests/bench/memory_ladder
// prints the same ladder limit by limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/memory_ladder.h"

namespace {

using memory_ladder::kind;

TEST(LowMemory, EveryLimitGivesTheResultTheStorageReportOrNoSound) {
  const std::filesystem::path directory = std::filesystem::temp_directory_path() /
                                          ("sonolist-low-memory-" + std::to_string(::getpid()));
  memory_ladder::runner runner(SONOLIST_BINARY, directory);
  ASSERT_TRUE(runner.take_normal_output());
  const std::uint64_t bottom = runner.smallest_start();
  ASSERT_LT(bottom, std::uint64_t{64} << 20);
  const std::vector<std::uint64_t> limits = memory_ladder::runner::limits_from(bottom);
  const std::vector<memory_ladder::run_result> results =
      runner.run_all(limits, memory_ladder::runner::parallel_runs());
  for (std::size_t at = 0; at < limits.size(); ++at) {
    const kind found = runner.classify(results[at]);
    EXPECT_TRUE(found == kind::normal || found == kind::no_sound || found == kind::storage_error)
        << limits[at] / 1024 << " KB: " << memory_ladder::name_of(found) << ", "
        << memory_ladder::runner::describe(results[at]);
  }
  std::filesystem::remove_all(directory);
}

}  // namespace
