// Signals at pseudo-random moments of a real run on a terminal (see
// tests/support/signal_trials.h): after every run the terminal has its
// settings back and the run ended the way its signal calls for. 50 runs with
// a fixed seed, in batches that ctest can run side by side;
// build/release/tests/bench/signal_trials runs as many as asked.
#include "tests/support/signal_trials.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

constexpr std::uint32_t seed = 20240611;
constexpr std::uint32_t runs_per_batch = 10;

class SignalTrials : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(SignalTrials, TerminalAsBeforeAndTheExpectedEnd) {
  const std::filesystem::path directory = std::filesystem::temp_directory_path() /
                                          ("sonolist-signal-trials-" + std::to_string(::getpid()));
  const signal_trials::runner runner(SONOLIST_BINARY, directory);
  for (std::uint32_t i = 0; i < runs_per_batch; ++i) {
    const signal_trials::outcome result = runner.run(seed, GetParam() * runs_per_batch + i);
    EXPECT_TRUE(result.good()) << result.account;
  }
  std::filesystem::remove_all(directory);
}

INSTANTIATE_TEST_SUITE_P(Batches, SignalTrials, ::testing::Range<std::uint32_t>(0, 5));

}  // namespace
