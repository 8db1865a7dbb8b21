// The measures of a recorded stream, on small made-up signals whose answers
// are known, and the reference stream of a tone file against its emulated
// length.
#include "tests/servers/stream_analysis.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "tests/servers/reference_render.h"
#include "tests/servers/trial_file.h"

namespace {

using stream_analysis::dropout;
using stream_analysis::span;

// `count` samples of a sine of amplitude 0.4 from `first` on, in a stream of
// `length` zeros.
void add_tone(std::vector<float>& stream, std::size_t first, std::size_t count, double hz = 440) {
  for (std::size_t i = 0; i < count; ++i) {
    stream[first + i] = static_cast<float>(
        0.4 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 48000 + 0.3));
  }
}

TEST(StreamAnalysis, SoundsAreSplitOnlyByLongQuiet) {
  struct Case {
    const char* name;
    std::size_t quiet;  // between the two tones
    std::size_t expected;
  };
  for (const Case& c : {Case{"gap longer than 0.1 s", 4810, 2},
                        Case{"gap shorter than 0.1 s", 4790, 1}, Case{"short gap", 100, 1}}) {
    SCOPED_TRACE(c.name);
    std::vector<float> stream(30000 + c.quiet, 0.0F);
    add_tone(stream, 1000, 9000);
    add_tone(stream, 10000 + c.quiet, 9000);
    const std::vector<span> found = stream_analysis::sounds(stream);
    ASSERT_EQ(found.size(), c.expected);
    EXPECT_NEAR(static_cast<double>(found.front().first), 1000, 2);
    EXPECT_NEAR(static_cast<double>(found.back().last), static_cast<double>(c.quiet + 18999), 2);
  }
}

TEST(StreamAnalysis, QuietStreamsHoldNoSound) {
  std::vector<float> stream(5000, 0.0F);
  EXPECT_TRUE(stream_analysis::sounds(stream).empty());
  stream[100] = stream_analysis::quiet_level;  // at the level is still quiet
  stream[200] = -stream_analysis::quiet_level;
  EXPECT_TRUE(stream_analysis::sounds(stream).empty());
  stream[300] = -0.02F;
  EXPECT_EQ(stream_analysis::sounds(stream), (std::vector<span>{{300, 300}}));
}

TEST(StreamAnalysis, DropoutsAreRunsOfExactZerosInsideTheSound) {
  std::vector<float> stream(20000, 0.0F);
  add_tone(stream, 2000, 16000);
  std::fill_n(stream.begin() + 5000, 48, 0.0F);      // 1 ms: a dropout
  std::fill_n(stream.begin() + 9000, 47, 0.0F);      // one sample short of one
  std::fill_n(stream.begin() + 12000, 240, 0.0F);    // 5 ms
  std::fill_n(stream.begin() + 14000, 100, 1e-30F);  // tiny, but not zero
  const std::vector<span> found = stream_analysis::sounds(stream);
  ASSERT_EQ(found.size(), 1U);
  // The zeros before and after the sound are not dropouts; a sine sample
  // that happens to be zero next to a run lengthens it by at most one.
  const std::vector<dropout> gaps = stream_analysis::dropouts(stream, found[0]);
  ASSERT_EQ(gaps.size(), 2U);
  EXPECT_EQ(gaps[0].first, 5000U);
  EXPECT_NEAR(static_cast<double>(gaps[0].length), 48, 1);
  EXPECT_EQ(gaps[1].first, 12000U);
  EXPECT_NEAR(gaps[1].milliseconds(), 5.0, 0.05);
}

TEST(StreamAnalysis, EndStepIsTheLastSampleBeforeTheZeros) {
  std::vector<float> stream(10000, 0.0F);
  EXPECT_EQ(stream_analysis::end_step(stream), 0.0F);
  add_tone(stream, 0, 4000);
  // A tail that decays, cut at -40 dBFS and followed by zeros.
  for (std::size_t i = 0; i < 2000; ++i) {
    stream[4000 + i] = -0.5F * static_cast<float>(std::exp(-static_cast<double>(i) / 500));
  }
  stream[6000] = -0.01F;
  EXPECT_FLOAT_EQ(stream_analysis::end_step(stream), 0.01F);
  EXPECT_NEAR(stream_analysis::decibels(stream_analysis::end_step(stream)), -40, 1e-5);
  EXPECT_DOUBLE_EQ(stream_analysis::decibels(0.001), -60);
}

TEST(StreamAnalysis, PitchOfTheMiddleOfASound) {
  struct Case {
    const char* name;
    double hz;
    double ripple;  // a high tone added on top, as a band-limited step rings
  };
  for (const Case& c : {Case{"440 Hz", 440, 0}, Case{"440.43 Hz with ripple", 440.43, 0.03},
                        Case{"1 kHz", 1000, 0}}) {
    SCOPED_TRACE(c.name);
    std::vector<float> stream(60000, 0.0F);
    add_tone(stream, 5000, 48000, c.hz);
    for (std::size_t i = 5000; i < 53000; ++i) {
      stream[i] += static_cast<float>(
          c.ripple * std::sin(2 * std::numbers::pi * 9000 * static_cast<double>(i) / 48000));
    }
    EXPECT_NEAR(stream_analysis::pitch_hz(stream, {5000, 52999}), c.hz, c.hz * 1e-4);
  }
  // Two periods are not enough to say.
  std::vector<float> short_sound(300, 0.0F);
  add_tone(short_sound, 0, 300, 160);
  EXPECT_EQ(stream_analysis::pitch_hz(short_sound, {0, 299}), 0);
}

class Recordings : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (std::filesystem::temp_directory_path() /
             ("sonolist-recording-" + std::to_string(::getpid())))
                .string();
  }
  void TearDown() override { std::filesystem::remove(path_); }

  void write(const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

  // Byte by byte: g++ 12 at -O3 takes a range insert into an empty vector
  // for an overflow (-Wstringop-overflow) and fails the release build.
  static void append(std::vector<std::uint8_t>& bytes, const std::string& text) {
    for (const char c : text) bytes.push_back(static_cast<std::uint8_t>(c));
  }
  static void append_32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back((value >> shift) & 0xFF);
  }
  static void append_samples(std::vector<std::uint8_t>& bytes, const std::vector<float>& samples) {
    const auto* first = reinterpret_cast<const std::uint8_t*>(samples.data());
    for (std::size_t i = 0; i < samples.size() * sizeof(float); ++i) bytes.push_back(first[i]);
  }

  // A WAV file as pw-record writes it: fmt, fact and PEAK chunks before the
  // data, whose length is `data_length`.
  static std::vector<std::uint8_t> wav(const std::vector<float>& samples,
                                       std::uint32_t data_length) {
    std::vector<std::uint8_t> bytes;
    append(bytes, "RIFF");
    append_32(bytes, 0);
    append(bytes, "WAVEfmt ");
    append_32(bytes, 16);
    for (const std::uint32_t field : {0x00010003U, 48000U, 192000U, 0x00200004U}) {
      append_32(bytes, field);
    }
    append(bytes, "fact");
    append_32(bytes, 4);
    append_32(bytes, static_cast<std::uint32_t>(samples.size()));
    append(bytes, "PEAK");
    append_32(bytes, 16);
    for (int i = 0; i < 4; ++i) append_32(bytes, 0x3F000000U);
    append(bytes, "data");
    append_32(bytes, data_length);
    append_samples(bytes, samples);
    return bytes;
  }

  std::string path_;
};

TEST_F(Recordings, SamplesOfAWavFileOrOfARawOne) {
  const std::vector<float> samples = {0.25F, -0.5F, 0.0F, 1e-20F, 0.75F};
  const auto whole = static_cast<std::uint32_t>(samples.size() * sizeof(float));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::vector<float> expected;
  };
  std::vector<std::uint8_t> raw;
  append_samples(raw, samples);
  const std::vector<float> first_two(samples.begin(), samples.begin() + 2);
  for (const Case& c : {Case{"finished WAV", wav(samples, whole), samples},
                        Case{"WAV whose data chunk is shorter", wav(samples, 8), first_two},
                        Case{"unfinished WAV: length 0", wav(samples, 0), samples},
                        Case{"unfinished WAV: length past the end", wav(samples, 4000), samples},
                        Case{"raw", raw, samples}}) {
    SCOPED_TRACE(c.name);
    write(c.bytes);
    EXPECT_EQ(stream_analysis::read_samples(path_), c.expected);
  }
}

// The reference stream lasts the emulated length and the tail that the DC
// filter gives the last step back to rest; its silence is idle emulated time
// of exactly DURATION / 4096 s, shortened by that same tail.
TEST(TrialFile, ReferenceStreamAgainstTheEmulatedLengths) {
  trial_file::builder file;
  file.tone(1.0, 440).silence(0.5).tone(0.5, 440);
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("sonolist-trial-" + std::to_string(::getpid()) + ".voc"))
                               .string();
  ASSERT_TRUE(file.write(path));
  const std::vector<float> stream = reference_render::rendered(path);
  std::filesystem::remove(path);
  const std::vector<span> found = stream_analysis::sounds(stream);
  ASSERT_EQ(found.size(), 2U);
  ASSERT_EQ(file.sound_lengths().size(), 2U);
  const double tail = found[0].seconds() - file.sound_lengths()[0];
  EXPECT_GT(tail, 0.0);
  EXPECT_LT(tail, 0.05);
  EXPECT_NEAR(found[1].seconds() - file.sound_lengths()[1], tail, 0.0005);
  const double gap = static_cast<double>(found[1].first - found[0].last) / 48000;
  EXPECT_NEAR(gap + tail, file.silence_lengths()[0], 0.0005);
  EXPECT_DOUBLE_EQ(file.silence_lengths()[0], 0.5);
  EXPECT_NEAR(stream_analysis::pitch_hz(stream, found[0]), file.pitch_hz(), 0.05);
  EXPECT_EQ(file.report(),
            "\r\nsound  8000@ 8000 UNPACKED\r\nsilence       0.5000\r\nsound  4000@ 8000 "
            "UNPACKED\r\n");
}

}  // namespace
