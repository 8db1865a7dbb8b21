#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "examples/demo_voc.h"
#include "tests/support/fake_dos_fixture.h"
#include "tests/support/voc_bytes.h"
#include "voc/voc_io.h"
#include "voc/voc_writer.h"

namespace {

using VOC_DATA::BLOCK_TYPE;
using bytes = std::vector<std::uint8_t>;

bytes committed_demo() {
  std::ifstream in(std::string(SONOLIST_SOURCE_DIR) + "/examples/demo.voc", std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), {});
}

class Demo : public testing_support::FakeDos {};

TEST_F(Demo, CommittedFileIsWhatTheMakerWrites) {
  demo::write_demo("demo.voc");
  const bytes committed = committed_demo();
  ASSERT_FALSE(committed.empty()) << "examples/demo.voc is missing";
  EXPECT_TRUE(*dos_.file("demo.voc") == committed)
      << "examples/demo.voc is not what the demo maker writes; after changing the maker, "
         "rewrite it with: cmake --build --preset debug --target demo_voc";
}

// The committed file, read as the viewer reads it: every kind of block the
// reader yields, both rates, and a continuation block in the bytes.
TEST_F(Demo, ReadsBackWithEveryBlockKind) {
  const bytes committed = committed_demo();
  dos_.add_file("demo.voc", committed);

  std::vector<std::uint8_t> types;
  for (const voc_bytes::block_at& block : voc_bytes::blocks_of(committed)) {
    types.push_back(block.type);
  }
  EXPECT_EQ(types, (std::vector<std::uint8_t>{5, 1, 4, 3, 4, 6, 1, 2, 7, 3, 1, 4, 0}));

  struct line {
    BLOCK_TYPE kind;
    std::int32_t value;  // rate, duration, marker number or repeat count
    std::size_t size;
    bool operator==(const line&) const = default;
  };
  std::vector<line> lines;
  std::vector<bytes> sounds;
  std::string text;
  VOC_IO::VOC_FILE file;
  VOC_IO::OPEN("demo.voc", file);
  auto block = std::make_unique<VOC_DATA::VOC_BLOCK>();
  do {
    VOC_IO::READ(file, *block);
    std::int32_t value = 0;
    switch (block->KIND) {
      case BLOCK_TYPE::VOICE_DATA:
        value = block->RATE;
        sounds.emplace_back(block->SAMPLES.begin(), block->SAMPLES.begin() + block->SIZE);
        break;
      case BLOCK_TYPE::SILENCE: value = block->DURATION; break;
      case BLOCK_TYPE::MARKER: value = block->MARK; break;
      case BLOCK_TYPE::START_REPEAT: value = block->REPEATS; break;
      case BLOCK_TYPE::TEXT: text.assign(block->CHARS.data(), block->SIZE); break;
      default: break;
    }
    lines.push_back({block->KIND, value, block->SIZE});
  } while (block->KIND != BLOCK_TYPE::TERMINATOR && lines.size() < 100);
  VOC_IO::CLOSE(file);

  const bytes tune = demo::tune();
  const bytes swoop = demo::swoop();
  const bytes closing = demo::closing();
  const std::size_t rise = demo::swoop_rise_samples;
  const std::vector<line> expected = {
      {BLOCK_TYPE::TEXT, 0, text.size()},
      {BLOCK_TYPE::VOICE_DATA, 8000, tune.size()},
      {BLOCK_TYPE::MARKER, 1, 0},
      {BLOCK_TYPE::SILENCE, 2048, 0},  // 0.5 s
      {BLOCK_TYPE::MARKER, 2, 0},
      {BLOCK_TYPE::START_REPEAT, 2, 0},
      {BLOCK_TYPE::VOICE_DATA, 10989, rise},
      {BLOCK_TYPE::VOICE_DATA, 10989, swoop.size() - rise},  // the continuation
      {BLOCK_TYPE::END_REPEAT, 0, 0},
      {BLOCK_TYPE::SILENCE, 1024, 0},  // 0.25 s
      {BLOCK_TYPE::VOICE_DATA, 8000, closing.size()},
      {BLOCK_TYPE::MARKER, 3, 0},
      {BLOCK_TYPE::TERMINATOR, 0, 0},
  };
  EXPECT_TRUE(lines == expected);
  EXPECT_FALSE(text.empty());
  ASSERT_EQ(sounds.size(), 4U);
  EXPECT_EQ(sounds[0], tune);
  EXPECT_EQ(sounds[1], bytes(swoop.begin(), swoop.begin() + static_cast<std::ptrdiff_t>(rise)));
  EXPECT_EQ(sounds[2], bytes(swoop.begin() + static_cast<std::ptrdiff_t>(rise), swoop.end()));
  EXPECT_EQ(sounds[3], closing);

  // A few seconds of sound, each block within one record.
  const double seconds = static_cast<double>(tune.size() + closing.size()) / 8000 +
                         static_cast<double>(swoop.size()) / 10989;
  EXPECT_GT(seconds, 3.0);
  EXPECT_LT(seconds, 8.0);
  for (const bytes& samples : sounds) EXPECT_LE(samples.size(), VOC_DATA::MAX_SAMPLES);
}

// The speaker plays the differences between neighbouring samples, so the
// demo's sounds are smooth: no sample at the ends of the byte (a clipped
// wave), and no step between neighbours above an eighth of the byte.
TEST(DemoSounds, AreSmoothAndInsideTheByte) {
  for (const bytes& samples : {demo::tune(), demo::swoop(), demo::closing()}) {
    ASSERT_FALSE(samples.empty());
    EXPECT_GE(*std::min_element(samples.begin(), samples.end()), 16);
    EXPECT_LE(*std::max_element(samples.begin(), samples.end()), 240);
    int largest_step = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
      largest_step = std::max(largest_step, std::abs(samples[i] - samples[i - 1]));
    }
    EXPECT_LE(largest_step, 32);
    // Every sound starts and ends at rest, so it does not click.
    EXPECT_NEAR(samples.front(), 128, 2);
    EXPECT_NEAR(samples.back(), 128, 2);
  }
}

}  // namespace
