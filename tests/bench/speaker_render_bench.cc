// Rendering speed: the band-limited renderer alone on the edges of a real
// pass sequence, and the whole harness (the speaker unit's deadline loop on
// the emulated PC, and the rendering). Each reports how many times faster
// than real time it runs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "pc/speaker_renderer.h"
#include "tests/support/harness_play.h"

namespace {

class null_sink final : public pc::sample_sink {
 public:
  void write(std::uint64_t, std::span<const float> samples, bool) override {
    benchmark::DoNotOptimize(samples.data());
    count += samples.size();
  }
  void silence(std::uint64_t, std::uint64_t length) override { count += length; }
  std::uint64_t count = 0;
};

constexpr double seconds = 2.0;

void renderer_alone(benchmark::State& state) {
  bench::rendering recorded;
  bench::play_on_harness(recorded, bench::tones(8000, seconds), 8000, true);
  for (auto _ : state) {
    null_sink sink;
    pc::speaker_renderer renderer(sink, 65535);
    for (std::uint64_t edge : recorded.edges) renderer.toggle(edge);
    renderer.finish(recorded.edges.back() + 1000);
    benchmark::DoNotOptimize(sink.count);
  }
  state.counters["edges_per_s_of_sound"] = static_cast<double>(recorded.edges.size()) / seconds;
  state.counters["x_real_time"] = benchmark::Counter(
      seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(renderer_alone)->Unit(benchmark::kMillisecond);

void whole_harness(benchmark::State& state) {
  const std::vector<std::uint8_t> bytes = bench::tones(8000, seconds);
  for (auto _ : state) {
    bench::rendering out;
    bench::play_on_harness(out, bytes, 8000);
    benchmark::DoNotOptimize(out.sink.samples().data());
  }
  state.counters["x_real_time"] = benchmark::Counter(
      seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(whole_harness)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
