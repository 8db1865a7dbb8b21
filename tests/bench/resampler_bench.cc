// The cost of following the device's clock: the resampler alone, and the
// feed's whole push (the fill's reading, the rate control, the resampler and
// the queue) with the consumer's pull, per block of 256 samples. Each
// reports `cpu_share`: the CPU seconds one second of audio takes, the share
// of one core that live playback spends on it.
//
//   build/release/tests/bench/resampler_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "pc/real_time_pacer.h"
#include "pc/resampler.h"
#include "pc/sample_queue.h"
#include "pc/sound_feed.h"
#include "tests/support/fake_host_time.h"

namespace {

constexpr std::size_t block = 256;

std::vector<float> tone() {
  std::vector<float> samples(block);
  for (std::size_t i = 0; i < block; ++i) {
    samples[i] = static_cast<float>(
        0.4 * std::sin(2 * std::numbers::pi * 1500 * static_cast<double>(i) / 48000));
  }
  return samples;
}

void report(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * block));
  state.counters["cpu_share"] = benchmark::Counter(
      static_cast<double>(block) / 48000,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void resampler_block(benchmark::State& state) {
  const std::vector<float> in = tone();
  std::vector<float> out(pc::resampler::most_output(block));
  pc::resampler resampler;
  for (auto _ : state) {
    benchmark::DoNotOptimize(resampler.process(in, 1.003, out));
    benchmark::ClobberMemory();
  }
  report(state);
}
BENCHMARK(resampler_block);

void feed_block(benchmark::State& state) {
  const std::vector<float> in = tone();
  fake::host_time time;
  pc::real_time_pacer pacer(time, 0);
  pc::sample_queue queue;
  pc::sound_feed feed(time, pacer, queue);
  std::vector<float> out(block);
  std::uint64_t next = 0;
  for (auto _ : state) {
    time.advance(pacer.due_ns_of_sample(next + block) - time.now_ns());
    feed.write(next, in, false);
    queue.pull(out);
    benchmark::DoNotOptimize(out.data());
    next += block;
  }
  report(state);
}
BENCHMARK(feed_block);

}  // namespace

BENCHMARK_MAIN();
