// The measures of a recorded stream, on small made-up signals whose answers
// are known, and the reference stream of a tone file against its emulated
// length.
#include "tests/servers/stream_analysis.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "tests/servers/reference_render.h"
#include "tests/servers/trial_file.h"

namespace {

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

// A reference of two tones and a silence, as the render gives one: 0.5 s
// at 440 Hz, 0.2 s of rest, 0.3 s at 1 kHz, each ending in a short decay.
std::vector<float> two_tones() {
  std::vector<float> stream(56000, 0.0F);
  add_tone(stream, 1000, 24000, 440);
  add_tone(stream, 34600, 14400, 1000);
  // Onsets as smooth as a rendered speaker's: a 2 ms fade in.
  for (const std::size_t first : {1000U, 34600U}) {
    for (std::size_t i = 0; i < 96; ++i) {
      stream[first + i] *=
          static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) / 96));
    }
  }
  for (const std::size_t end : {25000U, 49000U}) {
    for (std::size_t i = 0; i < 500; ++i) {
      stream[end + i] =
          stream[end - 1] * static_cast<float>(std::exp(-static_cast<double>(i) / 60));
    }
  }
  return stream;
}

// The reference as a server would pass it on `lead` samples late, to a
// fraction of one (by linear interpolation of a tone sampled finely enough).
std::vector<float> delayed(const std::vector<float>& reference, double lead) {
  std::vector<float> recording(reference.size() + 3000, 0.0F);
  for (std::size_t i = 0; i < recording.size(); ++i) {
    const double at = static_cast<double>(i) - lead;
    const auto whole = static_cast<std::ptrdiff_t>(std::floor(at));
    const double part = at - std::floor(at);
    const auto value = [&](std::ptrdiff_t k) {
      return k >= 0 && static_cast<std::size_t>(k) < reference.size()
                 ? reference[static_cast<std::size_t>(k)]
                 : 0.0F;
    };
    recording[i] = static_cast<float>((1 - part) * value(whole) + part * value(whole + 1));
  }
  return recording;
}

TEST(StreamAnalysis, AFaithfulRecordingLosesNothing) {
  const std::vector<float> reference = two_tones();
  for (const double lead : {0.0, 1234.0, 700.37}) {
    SCOPED_TRACE(lead);
    std::vector<float> recording = delayed(reference, lead);
    // A server's noise at -60 dB of the peak is no loss.
    for (std::size_t i = 0; i < recording.size(); i += 7) recording[i] += 0.0004F;
    const stream_analysis::comparison found = stream_analysis::compare(recording, reference);
    EXPECT_TRUE(found.aligned);
    EXPECT_NEAR(found.first_lag, lead, 0.25);
    EXPECT_NEAR(found.last_lag, lead, 0.25);
    EXPECT_EQ(stream_analysis::describe_losses(found), "no loss");
  }
}

// Each fault of a real run, made on a faithful recording 500 samples late,
// is found where it is. In a steady tone, frames left out show only as the
// jump where they meet (the tone fits a whole number of periods apart), and
// a silence that is short as the sound after it coming
// early; a stretch at a wrong pitch shows as well where the tone that
// follows it meets its end, and an early end partly as a cut before it.
TEST(StreamAnalysis, EveryKindOfLossIsFound) {
  const std::vector<float> reference = two_tones();
  const std::size_t lead = 500;
  struct Case {
    const char* name;
    std::function<void(std::vector<float>&)> fault;
    std::size_t first;  // in the reference
    double least_ms;    // lost in all
    double most_ms;
    bool one;  // found as one loss
  };
  const auto erase = [](std::vector<float>& stream, std::size_t first, std::size_t count) {
    stream.erase(stream.begin() + static_cast<std::ptrdiff_t>(first),
                 stream.begin() + static_cast<std::ptrdiff_t>(first + count));
  };
  const std::vector<Case> cases = {
      {"5 ms of exact zeros", [](auto& s) { std::fill_n(s.begin() + 10500, 240, 0.0F); }, 10000, 5,
       6.5, true},
      {"a 20 ms decay to rest and a restart",
       [](auto& s) {
         for (std::size_t i = 0; i < 960; ++i) {
           s[10500 + i] *= static_cast<float>(std::exp(-static_cast<double>(i) / 100));
         }
       },
       10000, 17, 21.5, true},
      {"a jump: 3 ms of frames left out",
       [&](auto& s) {
         erase(s, 10500, 144);
         s.resize(s.size() + 144, 0.0F);
       },
       10000, 1, 3, true},
      // The 15 ms more that the recording holds count for their length;
      // the tone tells where only at its end.
      {"15 ms of frames played twice",
       [](auto& s) {
         s.insert(s.begin() + 10500 + 720, s.begin() + 10500, s.begin() + 10500 + 720);
       },
       10720, 15, 19, false},
      {"250 ms at a pitch 6% low",
       [&](auto& s) {
         std::vector<float> slow(12750);
         for (std::size_t i = 0; i < slow.size(); ++i) {
           const double at = 10500 + static_cast<double>(i) * 12000 / 12750;
           const auto whole = static_cast<std::size_t>(at);
           const double part = at - static_cast<double>(whole);
           slow[i] = static_cast<float>((1 - part) * s[whole] + part * s[whole + 1]);
         }
         erase(s, 10500, 12000);
         s.insert(s.begin() + 10500, slow.begin(), slow.end());
       },
       10000, 100, 400, false},
      {"a silence 10 ms short", [&](auto& s) { erase(s, 28000, 480); }, 34600, 1, 5, true},
      {"the end 100 ms early", [](auto& s) { std::fill(s.begin() + 44300, s.end(), 0.0F); }, 43800,
       50, 120, false},
      {"a click after the end", [](auto& s) { s[51000] = 0.5F; }, 50500, 0, 1.1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> recording = delayed(reference, lead);
    c.fault(recording);
    const stream_analysis::comparison found = stream_analysis::compare(recording, reference);
    const std::string losses = stream_analysis::describe_losses(found);
    ASSERT_FALSE(found.losses.empty());
    if (c.one) {
      EXPECT_EQ(found.losses.size(), 1U) << losses;
    }
    EXPECT_NEAR(static_cast<double>(found.losses[0].first), static_cast<double>(c.first), 96)
        << losses;
    EXPECT_GE(found.lost_milliseconds(), c.least_ms) << losses;
    EXPECT_LE(found.lost_milliseconds(), c.most_ms) << losses;
  }
}

// A steady tone of `seconds` after 0.1 s of rest, at the pitch a tone at
// 8000 samples a second plays at, with a 5 ms decay at its end.
std::vector<float> steady_tone(double seconds) {
  const auto count = static_cast<std::size_t>(seconds * 48000);
  std::vector<float> stream(count + 4800 + 9600, 0.0F);
  add_tone(stream, 4800, count, 440.43);
  for (std::size_t i = 0; i < 240; ++i) {
    stream[4800 + count + i] =
        stream[4800 + count - 1] * static_cast<float>(std::exp(-static_cast<double>(i) / 40));
  }
  return stream;
}

// A dropout inside a steady tone, the sound going on after it from where it
// stopped: the lag moves by the dropout, which counts for its own length
// (no phase of the tone elsewhere is taken for the rest of it), and so does
// the tone's end.
TEST(StreamAnalysis, ADropoutInsideASteadyToneCountsForItsLength) {
  struct Case {
    double at_seconds;  // into the tone
    double milliseconds;
  };
  const std::vector<float> reference = steady_tone(4);
  for (const Case& c : {Case{1.0, 10.7}, Case{0.08, 51}, Case{2.5, 51}, Case{3.2, 3.1}}) {
    SCOPED_TRACE(std::to_string(c.milliseconds) + " ms at " + std::to_string(c.at_seconds));
    std::vector<float> recording = delayed(reference, 500);
    const auto at = static_cast<std::ptrdiff_t>(500 + 4800 + c.at_seconds * 48000);
    const auto length = static_cast<std::size_t>(std::lround(c.milliseconds * 48));
    recording.insert(recording.begin() + at, length, 0.0F);
    const stream_analysis::comparison found = stream_analysis::compare(recording, reference);
    const std::string losses = stream_analysis::describe_losses(found);
    ASSERT_EQ(found.losses.size(), 1U) << losses;
    EXPECT_NEAR(found.losses[0].at_seconds(), 0.1 + c.at_seconds, 0.002) << losses;
    EXPECT_NEAR(found.lost_milliseconds(), c.milliseconds, 1.5) << losses;
    EXPECT_NEAR(found.last_lag, 500 + static_cast<double>(length), 0.5);
  }
}

// A lag of a fraction of a sample on a sound with strong high partials (as
// the render of a 22222 Hz file has) is no loss: the recording is read
// between its samples finely enough to follow them.
TEST(StreamAnalysis, AFractionalLagLeavesNoResidue) {
  const auto partials = [](double at) {
    if (at < 4800 || at >= 4800 + 48000) return 0.0F;
    const double t = (at - 4800) / 48000;
    const double fade = std::min(1.0, (at - 4800) / 96) * std::min(1.0, (52800 - at) / 96);
    return static_cast<float>(fade * (0.3 * std::sin(2 * std::numbers::pi * 440 * t) +
                                      0.2 * std::sin(2 * std::numbers::pi * 7000 * t + 1) +
                                      0.1 * std::sin(2 * std::numbers::pi * 10500 * t + 2)));
  };
  std::vector<float> reference(62400);
  for (std::size_t i = 0; i < reference.size(); ++i)
    reference[i] = partials(static_cast<double>(i));
  for (const double lead : {700.5, 333.25, 12.0}) {
    SCOPED_TRACE(lead);
    std::vector<float> recording(reference.size() + 800);
    for (std::size_t i = 0; i < recording.size(); ++i) {
      recording[i] = partials(static_cast<double>(i) - lead);
    }
    const stream_analysis::comparison found = stream_analysis::compare(recording, reference);
    EXPECT_NEAR(found.first_lag, lead, 0.1);
    EXPECT_EQ(stream_analysis::describe_losses(found), "no loss");
  }
}

// The two tones with a trace of noise (-100 dB) in every sample, so that no
// stretch of them repeats bit for bit, as none of a rendered file does: the
// made-up tones repeat exactly every 1200 samples.
std::vector<float> two_unique_tones() {
  std::vector<float> stream = two_tones();
  std::uint32_t state = 12345;
  for (float& each : stream) {
    state = state * 1664525U + 1013904223U;
    if (each != 0.0F) each += static_cast<float>(state >> 8) * 1e-5F / 16777216.0F;
  }
  return stream;
}

// The sample-exact judgement: the recording holds the reference's samples
// 500 later, with the sound paused (zeros or the last sample held inserted)
// or damaged.
TEST(StreamAnalysis, ExactStreamsPauseOrAreDamaged) {
  const std::vector<float> reference = two_unique_tones();
  const auto insert = [](std::vector<float>& s, std::size_t at, std::size_t count, float value) {
    s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), count, value);
  };
  struct Case {
    const char* name;
    std::function<void(std::vector<float>&)> fault;
    double paused_ms;
    double least_damaged_ms;
    double most_damaged_ms;
  };
  const std::vector<Case> cases = {
      {"faithful", [](auto&) {}, 0, 0, 0},
      {"a pause of 300 ms of zeros inside a tone", [&](auto& s) { insert(s, 10500, 14400, 0.0F); },
       300, 0, 0},
      {"a pause of 100 ms holding the last sample",
       [&](auto& s) { insert(s, 20500, 4800, s[20499]); }, 100, 0, 0},
      {"a pause of 200 ms inside the silence", [&](auto& s) { insert(s, 30000, 9600, 0.0F); }, 200,
       0, 0},
      {"two pauses, then the rest exact",
       [&](auto& s) {
         insert(s, 40000, 2400, 0.0F);
         insert(s, 10500, 1000, 0.0F);
       },
       70.8, 0, 0},
      {"5 ms of zeros in place", [](auto& s) { std::fill_n(s.begin() + 10500, 240, 0.0F); }, 0, 4.9,
       5.1},
      {"3 ms left out", [](auto& s) { s.erase(s.begin() + 10500, s.begin() + 10500 + 144); }, 0,
       2.9, 3.1},
      {"15 ms played twice",
       [](auto& s) { s.insert(s.begin() + 11220, s.begin() + 10500, s.begin() + 11220); }, 0, 14.9,
       15.1},
      {"one sample off by its last bit", [](auto& s) { s[10600] = std::nextafter(s[10600], 1.0F); },
       0, 0.01, 0.05},
      {"a pause of 50 ms with a click in it",
       [&](auto& s) {
         insert(s, 10500, 2400, 0.0F);
         s[11000] = 0.3F;
       },
       50, 0.01, 0.05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> recording = delayed(reference, 500);
    c.fault(recording);
    const stream_analysis::exact_comparison found =
        stream_analysis::compare_exact(recording, reference);
    const std::string said = stream_analysis::describe_exact(found);
    EXPECT_TRUE(found.aligned) << said;
    EXPECT_NEAR(found.paused_milliseconds(), c.paused_ms, 0.05) << said;
    EXPECT_GE(found.damaged_milliseconds(), c.least_damaged_ms) << said;
    EXPECT_LE(found.damaged_milliseconds(), c.most_damaged_ms) << said;
  }
}

// Past the render's own end its decay below -60 dBFS is judged by its
// level: another decay there is no damage, a sound there is.
TEST(StreamAnalysis, ExactJudgementPastTheRendersEndTakesAnyDecayBelowHearing) {
  std::vector<float> reference = two_tones();
  const std::size_t rendered_end = reference.size();
  for (int i = 0; i < 4800; ++i)
    reference.push_back(0.0009F * std::pow(0.99F, static_cast<float>(i)));
  reference.resize(reference.size() + 9600, 0.0F);
  std::vector<float> recording = delayed(reference, 500);
  for (int i = 0; i < 4800; ++i)
    recording[500 + rendered_end + i] = -0.0008F * std::pow(0.995F, static_cast<float>(i));
  EXPECT_EQ(
      stream_analysis::compare_exact(recording, reference, 0, rendered_end).damaged_milliseconds(),
      0);
  EXPECT_GT(stream_analysis::compare_exact(recording, reference).damaged_milliseconds(), 0);
  recording[500 + rendered_end + 1000] = 0.3F;
  EXPECT_GT(
      stream_analysis::compare_exact(recording, reference, 0, rendered_end).damaged_milliseconds(),
      0);
}

TEST(StreamAnalysis, ExactPositionsMoveByEachPause) {
  const std::vector<float> reference = two_tones();
  std::vector<float> recording = delayed(reference, 500);
  recording.insert(recording.begin() + 30000, 9600, 0.0F);  // in the silence
  const stream_analysis::exact_comparison found =
      stream_analysis::compare_exact(recording, reference);
  EXPECT_EQ(found.recording_position(2000), 2500);
  EXPECT_EQ(found.recording_position(40000), 40000 + 500 + 9600);
  EXPECT_EQ(stream_analysis::describe_exact(found).rfind("paused 1 time(s), 200.0 ms", 0), 0U);
}

// A stream resampled (read between its samples) or missing is not the
// reference by its samples: all of it is damaged.
TEST(StreamAnalysis, ExactJudgementRefusesAResampledStream) {
  const std::vector<float> reference = two_tones();
  const stream_analysis::exact_comparison resampled =
      stream_analysis::compare_exact(delayed(reference, 700.37), reference);
  EXPECT_FALSE(resampled.aligned);
  EXPECT_GT(resampled.damaged_milliseconds(), 1000);
  const std::vector<float> silence(reference.size(), 0.0F);
  EXPECT_FALSE(stream_analysis::compare_exact(silence, reference).aligned);
}

TEST(StreamAnalysis, ALaterStartLeavesOutWhatCameBefore) {
  const std::vector<float> reference = two_tones();
  std::vector<float> recording = delayed(reference, 500);
  std::fill_n(recording.begin() + 5500, 240, 0.0F);  // at 5000 in the reference
  EXPECT_EQ(stream_analysis::compare(recording, reference).losses.size(), 1U);
  EXPECT_EQ(stream_analysis::describe_losses(stream_analysis::compare(recording, reference, 6000)),
            "no loss");
}

TEST(StreamAnalysis, NothingRecordedIsAllLost) {
  const std::vector<float> reference = two_tones();
  const std::vector<float> silence(reference.size(), 0.0F);
  const stream_analysis::comparison found = stream_analysis::compare(silence, reference);
  EXPECT_FALSE(found.aligned);
  ASSERT_EQ(found.losses.size(), 1U);
  EXPECT_NEAR(static_cast<double>(found.losses[0].first), 1000, 20);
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
  // What the reference players are given reads back as it was written.
  ASSERT_TRUE(stream_analysis::write_wav(path_, samples));
  EXPECT_EQ(stream_analysis::read_samples(path_), samples);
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

// The mixed file: every rate's sounds and silences last their emulated
// lengths in the reference stream, and each report line's block starts where
// the reference has it (a sound's first line at its onset, within the
// first level's rise).
TEST(TrialFile, MixedFileAtThreeRates) {
  const trial_file::builder file = trial_file::mixed(24, 40);
  EXPECT_NEAR(file.seconds(), 40, 0.2);  // levels of whole cycles are short
  ASSERT_EQ(file.sound_lengths().size(), 24U);
  ASSERT_EQ(file.silence_lengths().size(), 23U);
  for (const char* rate : {"@ 8000 ", "@ 11111 ", "@ 22222 "}) {
    EXPECT_NE(file.report().find(rate), std::string::npos) << rate;
  }
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = file.report().find('\n', at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(file.line_starts().size() + 1, lines);  // the last "\r\n" ends the report
  EXPECT_GT(file.line_starts().size(), 47U);        // some sounds come in pieces
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("sonolist-mixed-" + std::to_string(::getpid()) + ".voc"))
                               .string();
  ASSERT_TRUE(file.write(path));
  const std::vector<float> stream = reference_render::rendered(path);
  std::filesystem::remove(path);
  const std::vector<span> found = stream_analysis::sounds(stream);
  ASSERT_EQ(found.size(), 24U);
  EXPECT_TRUE(std::is_sorted(file.line_starts().begin(), file.line_starts().end()));
  std::size_t sound = 0;
  double emulated = 0;
  for (std::size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(static_cast<double>(found[i].first) / 48000, emulated, 0.001);
    EXPECT_NEAR(found[i].seconds() - file.sound_lengths()[i], 0.0, 0.05);
    emulated += file.sound_lengths()[i] + (i < 23 ? file.silence_lengths()[i] : 0);
    ++sound;
  }
  EXPECT_EQ(sound, 24U);
}

}  // namespace
