// The WAV files' headers, the s16 encoding with its dither and clipping, and
// the writer that hands their bytes to the output target.
#include "render/wav_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "render/wav_writer.h"

namespace {

// Puts four bytes together, lowest first: 80 BB 00 00 in hex gives 0xBB80, which is 48000. Each
// byte is widened to 32 unsigned bits before its shift, because a plain byte becomes a signed int
// and a top byte of 0x80 or more would reach the sign bit.
std::uint32_t u32_at(const std::uint8_t* bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
         std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
}
std::uint16_t u16_at(const std::uint8_t* bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}
// Takes exactly four bytes, since a chunk's tag has no terminating zero; the blank in "fmt " is
// part of the tag.
std::string text_at(const std::uint8_t* bytes, std::size_t at) {
  return {reinterpret_cast<const char*>(bytes + at), 4};
}

TEST(WavFormat, TheFloatHeaderHasAFactChunkAndTheSizesOfItsSamples) {
  const std::uint64_t samples = 48'000;
  const auto header = render::f32_header(samples);
  const std::uint8_t* b = header.data();
  EXPECT_EQ(text_at(b, 0), "RIFF");
  // The RIFF size leaves out its own tag and size field, 8 bytes in all: 58 - 8 + 48000 * 4 =
  // 192050.
  EXPECT_EQ(u32_at(b, 4), header.size() - 8 + samples * 4);
  EXPECT_EQ(text_at(b, 8), "WAVE");
  EXPECT_EQ(text_at(b, 12), "fmt ");
  // That is 16 bytes of format fields and two for the extension's length at 36, which is why the
  // next chunk starts at 38.
  EXPECT_EQ(u32_at(b, 16), 18u);
  EXPECT_EQ(u16_at(b, 20), 3);  // IEEE float
  EXPECT_EQ(u16_at(b, 22), 1);  // mono
  EXPECT_EQ(u32_at(b, 24), 48'000u);
  EXPECT_EQ(u32_at(b, 28), 48'000u * 4);
  EXPECT_EQ(u16_at(b, 32), 4);
  EXPECT_EQ(u16_at(b, 34), 32);
  EXPECT_EQ(u16_at(b, 36), 0);  // no extension
  EXPECT_EQ(text_at(b, 38), "fact");
  EXPECT_EQ(u32_at(b, 42), 4u);
  EXPECT_EQ(u32_at(b, 46), samples);
  EXPECT_EQ(text_at(b, 50), "data");
  EXPECT_EQ(u32_at(b, 54), samples * 4);
  EXPECT_EQ(header.size(), 58u);
}

TEST(WavFormat, TheIntegerHeaderIsPlainPcm) {
  const std::uint64_t samples = 1'001;
  const auto header = render::s16_header(samples);
  const std::uint8_t* b = header.data();
  EXPECT_EQ(text_at(b, 0), "RIFF");
  EXPECT_EQ(u32_at(b, 4), header.size() - 8 + samples * 2);
  // Without the extension's length the format chunk is two bytes shorter, and with no fact chunk
  // the data tag follows at once at 36.
  EXPECT_EQ(u32_at(b, 16), 16u);
  EXPECT_EQ(u16_at(b, 20), 1);  // integer PCM
  EXPECT_EQ(u32_at(b, 28), 48'000u * 2);
  EXPECT_EQ(u16_at(b, 32), 2);
  EXPECT_EQ(u16_at(b, 34), 16);
  EXPECT_EQ(text_at(b, 36), "data");
  EXPECT_EQ(u32_at(b, 40), samples * 2);
  EXPECT_EQ(header.size(), 44u);
}

TEST(WavFormat, TheMostSamplesFillTheRiffSizeAndNoMore) {
  for (const render::encoding format : {render::encoding::f32, render::encoding::s16}) {
    const std::uint64_t most = render::most_samples(format);
    const std::uint64_t width = format == render::encoding::f32 ? 4 : 2;
    const std::uint64_t header = render::wav_writer::header_size(format);
    // For f32 the header has 58 bytes, so the size is 50 + 4 * most: 1073741811 samples give
    // 4294967294, and one more passes 4294967295. The sums are made in 64 bits, as in 32 the
    // second would wrap round and look small.
    EXPECT_LE(header - 8 + most * width, 0xFFFFFFFFu);
    EXPECT_GT(header - 8 + (most + 1) * width, 0xFFFFFFFFu);
    const auto full = format == render::encoding::f32 ? u32_at(render::f32_header(most).data(), 4)
                                                      : u32_at(render::s16_header(most).data(), 4);
    EXPECT_EQ(full, header - 8 + most * width);
  }
}

std::vector<std::int16_t> decoded(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::int16_t> levels;
  // Testing at + 1 leaves out an odd last byte and also ends at once for an empty vector, where
  // size() - 1 would wrap.
  for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
    levels.push_back(static_cast<std::int16_t>(u16_at(bytes.data(), at)));
  }
  return levels;
}

TEST(S16Encoder, ScalesWithinOneStepOfDitherAndClipsWhatIsPastFullScale) {
  const std::vector<float> samples = {
      0.0f, 0.5f, -0.5f, 0.999f, 1.0f, 1.2f, -1.0f, -1.5f, std::numeric_limits<float>::infinity()};
  render::s16_encoder encoder;
  std::vector<std::uint8_t> bytes;
  encoder.encode(samples, bytes);
  const std::vector<std::int16_t> levels = decoded(bytes);
  ASSERT_EQ(levels.size(), samples.size());
  EXPECT_NEAR(levels[0], 0, 1);
  // Full scale is 32768 steps: 0.5 gives 16384 and 0.999 gives about 32735.2, and the dither may
  // move either by a step.
  EXPECT_NEAR(levels[1], 16384, 1);
  EXPECT_NEAR(levels[2], -16384, 1);
  EXPECT_NEAR(levels[3], 32735, 1);
  // 1.2 would come to about 39322 and is held at the largest level. The levels of 1.0 and -1.0, at
  // indexes 4 and 6, are left unchecked because the dither decides whether they clip.
  EXPECT_EQ(levels[5], 32767);
  EXPECT_EQ(levels[7], -32768);
  EXPECT_EQ(levels[8], 32767);
  // 1.0 and -1.0 fall either side of the edge by the dither: 1.2, -1.5 and
  // infinity always past it.
  EXPECT_GE(encoder.clipped(), 3u);
  EXPECT_LE(encoder.clipped(), 5u);
}

TEST(S16Encoder, TheDitherGoesOnAcrossPiecesAndIsTheSameEveryRun) {
  std::vector<float> samples(1000);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<float>(0.3 * std::sin(static_cast<double>(i) * 0.05));
  }
  render::s16_encoder whole;
  std::vector<std::uint8_t> at_once;
  whole.encode(samples, at_once);
  render::s16_encoder pieces;
  std::vector<std::uint8_t> in_pieces;
  const std::span<const float> all(samples);
  // Pieces of 1, 400 and 599 samples give the bytes of the whole only if the encoder keeps its
  // dither's state between calls and encode() appends to the vector instead of replacing what it
  // holds.
  pieces.encode(all.first(1), in_pieces);
  pieces.encode(all.subspan(1, 400), in_pieces);
  pieces.encode(all.subspan(401), in_pieces);
  EXPECT_EQ(in_pieces, at_once);
  // The dither is there: a steady level does not give one code throughout.
  render::s16_encoder steady;
  std::vector<std::uint8_t> held;
  steady.encode(std::vector<float>(200, 0.25f), held);
  const std::vector<std::int16_t> levels = decoded(held);
  // 0.25 is exactly 8192 steps, so without dither all 200 levels would be equal.
  EXPECT_NE(std::count(levels.begin(), levels.end(), levels.front()), 200);
}

// What the writer hands on.
class recorded_target final : public pc::output_target {
 public:
  void write(std::span<const std::uint8_t> more) override {
    body.insert(body.end(), more.begin(), more.end());
  }
  void commit(std::span<const std::uint8_t> bytes) override {
    header.assign(bytes.begin(), bytes.end());
  }
  void abandon() noexcept override {}
  std::vector<std::uint8_t> body, header;
};

TEST(WavWriter, HandsOnTheEncodedSamplesThenTheHeaderOfTheirNumber) {
  const std::vector<float> samples = {0.25f, -0.5f, 1.5f};
  {
    recorded_target target;
    render::wav_writer writer(render::encoding::f32, target);
    writer.write(std::span(samples).first(1));
    writer.write(std::span(samples).subspan(1));
    writer.commit(samples.size());
    ASSERT_EQ(target.body.size(), samples.size() * 4);
    // Float samples go out bit for bit, 1.5 included, so nothing counts as clipped. Comparing with
    // the samples in memory relies on a little-endian machine.
    EXPECT_EQ(std::memcmp(target.body.data(), samples.data(), target.body.size()), 0);
    const auto expected = render::f32_header(samples.size());
    EXPECT_EQ(target.header, std::vector<std::uint8_t>(expected.begin(), expected.end()));
    EXPECT_EQ(writer.clipped(), 0u);
  }
  {
    recorded_target target;
    render::wav_writer writer(render::encoding::s16, target);
    writer.write(samples);
    writer.commit(samples.size());
    // A new encoder starts its dither where the writer's did, so it gives the same bytes for the
    // same samples.
    render::s16_encoder encoder;
    std::vector<std::uint8_t> expected_body;
    encoder.encode(samples, expected_body);
    EXPECT_EQ(target.body, expected_body);
    const auto expected = render::s16_header(samples.size());
    EXPECT_EQ(target.header, std::vector<std::uint8_t>(expected.begin(), expected.end()));
    EXPECT_EQ(writer.clipped(), 1u);
  }
}

}  // namespace
