// sonolist-render's speed: a VOC file of 20 s of tones, held in memory, read
// through the DOS services and rendered with each speaker model into memory;
// x_real_time is the seconds of sound rendered per second. The whole
// program, file to file, is measured by
//   hyperfine 'build/release/sonolist-render long.voc out.wav'
// Run: build/release/tests/bench/render_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "dosio/dos_services.h"
#include "render/voc_render.h"
#include "runtime/operation_stack.h"
#include "tests/support/fake_dos.h"
#include "tests/support/voc_tones.h"

namespace {

class counting_output final : public render::sample_output {
 public:
  void write(std::span<const float> samples) override {
    benchmark::DoNotOptimize(samples.data());
    count += samples.size();
  }
  std::uint64_t count = 0;
};

void render_file(benchmark::State& state) {
  const auto speaker = static_cast<pc::speaker_model::kind>(state.range(0));
  voc_bytes::builder file;
  file.header();
  for (int i = 0; i < 8; ++i) voc_tones::tone(file, 20000, 300.0 + 150.0 * i);
  file.terminator();
  const double seconds = 8 * voc_tones::ideal_seconds(20000);
  fake::dos_services dos;
  dos.add_file("tones.voc", file.get());
  dos::install(dos);
  runtime::reset_operations();
  for (auto _ : state) {
    counting_output output;
    render::RENDER("tones.voc", {.speaker = speaker}, output);
    benchmark::DoNotOptimize(output.count);
  }
  state.SetLabel(speaker == pc::speaker_model::kind::small ? "small" : "flat");
  state.counters["x_real_time"] = benchmark::Counter(
      seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(render_file)
    ->Arg(static_cast<int>(pc::speaker_model::kind::small))
    ->Arg(static_cast<int>(pc::speaker_model::kind::flat))
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
