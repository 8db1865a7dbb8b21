#include "pc/speaker_renderer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "pc/speaker_pipeline.h"
#include "tests/support/sample_files.h"

namespace {

constexpr int half_width = pc::speaker_renderer::kernel_half_width;
constexpr std::uint64_t start = 65535;

// Keeps the samples and what was said about each piece.
class recording_sink final : public pc::sample_sink {
 public:
  struct piece {
    std::uint64_t first;
    std::uint64_t count;
    bool settled;
    bool silence;
  };

  void write(std::uint64_t first, std::span<const float> piece_samples, bool settled) override {
    check_continues(first);
    pieces.push_back({first, piece_samples.size(), settled, false});
    samples.insert(samples.end(), piece_samples.begin(), piece_samples.end());
  }
  void silence(std::uint64_t first, std::uint64_t count) override {
    check_continues(first);
    pieces.push_back({first, count, true, true});
    samples.resize(samples.size() + count, 0.0f);
  }

  std::uint64_t first_sample() const { return pieces.empty() ? 0 : pieces.front().first; }

  std::vector<piece> pieces;
  std::vector<float> samples;

 private:
  void check_continues(std::uint64_t first) {
    if (!pieces.empty()) {
      EXPECT_EQ(first, pieces.back().first + pieces.back().count);
    }
  }
};

// Edges a few cycles apart, as passes make them, with now and then a long rest.
std::vector<std::uint64_t> edges_with_rests() {
  std::mt19937 random(7);
  std::vector<std::uint64_t> edges;
  std::uint64_t cycle = start + 10;
  for (int i = 0; i < 20000; ++i) {
    cycle += 1 + random() % 24;
    if (i % 5000 == 4999) cycle += 2000000;
    edges.push_back(cycle);
  }
  return edges;
}

TEST(SpeakerRenderer, NoEdgesIsExactSilence) {
  recording_sink sink;
  pc::speaker_renderer renderer(sink, start);
  renderer.advance_to(start + 1'000'000);
  renderer.finish(start + 1'000'000);
  ASSERT_FALSE(sink.samples.empty());
  for (float s : sink.samples) ASSERT_EQ(s, 0.0f);
  EXPECT_TRUE(sink.pieces.front().silence);
}

TEST(SpeakerRenderer, SameEdgesGiveTheSameSamplesWhateverTheBatches) {
  const std::vector<std::uint64_t> edges = edges_with_rests();
  const std::uint64_t end = edges.back() + 100000;

  recording_sink at_once;
  pc::speaker_renderer first(at_once, start);
  for (std::uint64_t edge : edges) first.toggle(edge);
  first.finish(end);

  recording_sink after_each;
  pc::speaker_renderer second(after_each, start);
  for (std::uint64_t edge : edges) {
    second.toggle(edge);
    second.advance_to(edge);
  }
  second.finish(end);

  recording_sink now_and_then;
  pc::speaker_renderer third(now_and_then, start);
  std::mt19937 random(11);
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (random() % 50 == 0) third.advance_to(edges[i] - random() % 40);
    third.toggle(edges[i]);
  }
  third.finish(end);

  // Handed over in runs of any length, as the pipeline takes them: each
  // run's taps are summed together.
  recording_sink in_runs;
  pc::speaker_renderer fourth(in_runs, start);
  for (std::size_t i = 0, run = 1; i < edges.size(); i += run, run = run % 150 + 7) {
    fourth.toggle(
        std::span<const std::uint64_t>(edges).subspan(i, std::min(run, edges.size() - i)));
  }
  fourth.finish(end);

  ASSERT_EQ(at_once.samples.size(), after_each.samples.size());
  EXPECT_EQ(at_once.first_sample(), after_each.first_sample());
  EXPECT_TRUE(std::memcmp(at_once.samples.data(), after_each.samples.data(),
                          at_once.samples.size() * sizeof(float)) == 0);
  EXPECT_EQ(at_once.samples, now_and_then.samples);
  ASSERT_EQ(at_once.samples.size(), in_runs.samples.size());
  EXPECT_TRUE(std::memcmp(at_once.samples.data(), in_runs.samples.data(),
                          at_once.samples.size() * sizeof(float)) == 0);
}

TEST(SpeakerRenderer, AStepIsBandLimitedAndThenDecays) {
  // Cycle 59659 * m falls exactly on sample 2400 * m.
  const std::uint64_t edge = 59659ull * 2;
  const std::uint64_t at = 4800;
  recording_sink sink;
  pc::speaker_renderer renderer(sink, start);
  renderer.toggle(edge);
  renderer.finish(edge + 1'000'000);
  const auto y = [&](std::uint64_t n) { return sink.samples[n - sink.first_sample()]; };
  EXPECT_EQ(y(at - half_width), 0.0f);
  // Half way up at the edge; the ringing of the band limit stays small.
  EXPECT_NEAR(y(at), 0.5, 0.01);
  float highest = 0;
  for (std::uint64_t n = at - half_width; n <= at + half_width; ++n)
    highest = std::max(highest, y(n));
  EXPECT_LT(highest, 1.1f);
  EXPECT_GT(highest, 0.95f);
  // Past the kernel only the DC block acts: a one-pole high-pass at 15 Hz.
  const std::uint64_t past = at + half_width + 1;
  const double pole_of_15_hz = std::exp(-2.0 * std::numbers::pi * 15.0 / 48000.0);
  EXPECT_NEAR(y(past + 1) / y(past), pole_of_15_hz, 1e-6);
  // Half the level is left after ln 2 / (2 pi 15 Hz), 7.4 ms: 353 samples.
  EXPECT_NEAR(y(past + 353) / y(past), 0.5, 0.01);
  EXPECT_EQ(sink.samples.back(), 0.0f);
}

// An edge that comes after its samples were handed out (the port side ran
// late: the whole process was stopped in a sound) is not lost and writes
// nothing before what is pending: it flips the speaker at the first sample
// still open.
TEST(SpeakerRenderer, AnEdgeTooLateForItsPlaceTakesTheFirstOpenOne) {
  recording_sink sink;
  pc::speaker_renderer renderer(sink, start);
  renderer.advance_to(59659ull * 4);  // samples up to about 9600 are out
  const std::size_t handed_out = sink.samples.size();
  ASSERT_GT(handed_out, 0u);
  renderer.toggle(59659ull * 2);  // sample 4800, long past
  renderer.finish(59659ull * 4 + 1'000'000);
  for (std::size_t n = 0; n < handed_out; ++n) ASSERT_EQ(sink.samples[n], 0.0f) << n;
  float highest = 0;
  for (float sample : sink.samples) {
    ASSERT_TRUE(std::isfinite(sample));
    highest = std::max(highest, sample);
  }
  EXPECT_GT(highest, 0.9f);
  EXPECT_EQ(sink.samples.back(), 0.0f);
}

TEST(SpeakerRenderer, EdgesRightAtTheStartOfTheStream) {
  // The kernel's first taps fall before the first sample; they are left out.
  recording_sink sink;
  pc::speaker_renderer renderer(sink, 0);
  renderer.toggle(1);
  renderer.toggle(9);
  renderer.finish(10'000'000);
  ASSERT_FALSE(sink.samples.empty());
  EXPECT_EQ(sink.first_sample(), 0u);
  for (float s : sink.samples) ASSERT_TRUE(std::isfinite(s) && std::fabs(s) < 1.0f);
  EXPECT_EQ(sink.samples.back(), 0.0f);
}

TEST(SpeakerRenderer, BlocksSettleOnlyPastTheLastEdgesKernel) {
  recording_sink sink;
  pc::speaker_renderer renderer(sink, start);
  // An edge a few samples before the end of the renderer's third block.
  const std::uint64_t first = pc::speaker_renderer::sample_at(start);
  const std::uint64_t block_end = first + 3 * pc::speaker_renderer::block_samples;
  const std::uint64_t edge = (block_end - 5) * 59659 / 2400;
  renderer.toggle(edge);
  renderer.advance_to(edge + 100000);
  const auto piece_ending_at = [&](std::uint64_t end) {
    for (const recording_sink::piece& piece : sink.pieces) {
      if (piece.first + piece.count == end) return piece;
    }
    ADD_FAILURE() << "no piece ends at " << end;
    return recording_sink::piece{};
  };
  EXPECT_FALSE(piece_ending_at(block_end).settled);
  EXPECT_TRUE(piece_ending_at(block_end + pc::speaker_renderer::block_samples).settled);
}

TEST(SpeakerRenderer, ASteadyPatternLeavesNoSound) {
  // Level 8: the speaker on for 8 cycles of every 16, for half a second.
  recording_sink sink;
  pc::speaker_renderer renderer(sink, start);
  std::uint64_t cycle = start + 1;
  for (int i = 0; i < 2 * 37287; ++i, cycle += 8) renderer.toggle(cycle);
  renderer.finish(cycle);
  // Past the filter's settling, a tenth of a second before the end.
  float loudest = 0;
  for (std::size_t n = 14400; n < 19200; ++n)
    loudest = std::max(loudest, std::fabs(sink.samples[n]));
  EXPECT_LT(loudest, 1e-4f);
}

TEST(SpeakerPipeline, AnEdgeAfterIdleTimeComesAtItsEnd) {
  recording_sink sink;
  pc::speaker_pipeline pipeline(sink, start);
  std::vector<std::uint64_t> log;
  pipeline.log_edges(&log);
  pipeline.push(start + 100);
  pipeline.publish(start + 200);
  pipeline.render();
  // The render side takes the ports as idle up to here ...
  pipeline.render_idle(start + 50000);
  EXPECT_EQ(pipeline.floor(), start + 50000);
  // ... so an edge the port side still had for an earlier time moves there.
  pipeline.push(start + 300);
  pipeline.push(start + 60000);
  pipeline.publish(start + 70000);
  pipeline.finish();
  EXPECT_EQ(log, (std::vector<std::uint64_t>{start + 100, start + 50000, start + 60000}));
}

TEST(WavSink, WritesAFloatWaveFile) {
  char name[] = "/tmp/sonolist-wav-XXXXXX";
  const int descriptor = ::mkstemp(name);
  ASSERT_GE(descriptor, 0);
  ::close(descriptor);
  {
    testing_support::wav_sink sink(name);
    ASSERT_TRUE(sink.good());
    const float samples[3] = {0.25f, -0.5f, 1.0f};
    sink.write(10, samples, false);
    sink.silence(13, 2);
  }
  std::ifstream in(name, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ::unlink(name);
  ASSERT_EQ(bytes.size(), 44u + 5 * 4);
  const auto u32 = [&](std::size_t at) {
    std::uint32_t value;
    std::memcpy(&value, &bytes[at], 4);
    return value;
  };
  const auto u16 = [&](std::size_t at) {
    std::uint16_t value;
    std::memcpy(&value, &bytes[at], 2);
    return value;
  };
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(u32(4), 36u + 20);
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32(16), 16u);
  EXPECT_EQ(u16(20), 3);  // IEEE float
  EXPECT_EQ(u16(22), 1);
  EXPECT_EQ(u32(24), 48000u);
  EXPECT_EQ(u32(28), 192000u);
  EXPECT_EQ(u16(32), 4);
  EXPECT_EQ(u16(34), 32);
  EXPECT_EQ(bytes.substr(36, 4), "data");
  EXPECT_EQ(u32(40), 20u);
  float data[5];
  std::memcpy(data, &bytes[44], sizeof data);
  EXPECT_EQ(std::vector<float>(data, data + 5), (std::vector<float>{0.25f, -0.5f, 1.0f, 0, 0}));
}

}  // namespace
