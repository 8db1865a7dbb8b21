// The sound of a real run, captured through SDL's disk driver, against
// sonolist-render's file of the same file: the real-time path plays the
// render's stream itself, sample for sample, with both speakers.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/voc_bytes.h"

namespace {

// 0.8 s of a falling tone at 8000 samples per second, unpacked, in two blocks.
voc_bytes::builder tune_file() {
  std::vector<std::uint8_t> samples(6400);
  // Summing the phase step by step keeps the wave continuous while its pitch falls, from 900 Hz at
  // the first sample to about 388 Hz at the last (900 - 0.08 * 6399).
  double phase = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    phase += 2 * std::numbers::pi * (900.0 - 0.08 * static_cast<double>(i)) / 8000.0;
    // The swing of 60 around the midpoint 128 keeps the values within 68 to 188, so the cast to a
    // byte cannot wrap.
    samples[i] = static_cast<std::uint8_t>(std::lround(128 + 60 * std::sin(phase)));
  }
  voc_bytes::builder file;
  file.header();
  for (std::size_t start = 0; start < samples.size(); start += 3200) {
    // The block length counts the rate and packing bytes as well as the 3200 samples. Rate byte
    // 131 means 1000000 / (256 - 131) = 8000 samples per second, and packing 0 is plain 8-bit.
    file.u8(1).u24(3200 + 2).u8(131).u8(0);
    file.raw({samples.begin() + static_cast<std::ptrdiff_t>(start),
              samples.begin() + static_cast<std::ptrdiff_t>(start + 3200)});
  }
  return file.terminator();
}

// A file that cannot be opened reads as empty, so it shows up in the callers' size checks.
std::vector<char> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<float> floats(const std::vector<char>& bytes, std::size_t from = 0) {
  // The min keeps the unsigned subtraction from wrapping when `from` lies past the end; the
  // division drops an incomplete last float.
  std::vector<float> samples((bytes.size() - std::min(from, bytes.size())) / sizeof(float));
  std::memcpy(samples.data(), bytes.data() + from, samples.size() * sizeof(float));
  return samples;
}

// Returns the raw wait status, which callers decode with WIFEXITED and WEXITSTATUS. A null
// `speaker` removes the variable, so a value in the caller's environment cannot change the default
// run.
int run(testing_support::launch how, const char* speaker) {
  if (speaker != nullptr)
    how.variables["SONOLIST_SPEAKER"] = speaker;
  else
    how.unset = {"SONOLIST_SPEAKER"};
  return testing_support::child_process(how).wait();
}

// sonolist-render's samples of `name` (its 32-bit float WAV's data).
std::vector<float> rendered(const std::string& name, const std::string& wav, const char* speaker) {
  const int status = run(
      testing_support::with_callers_environment({SONOLIST_RENDER_BINARY, name, wav}, {}), speaker);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::vector<char> bytes = slurp(wav);
  const char data[] = {'d', 'a', 't', 'a'};
  const auto found = std::search(bytes.begin(), bytes.end(), std::begin(data), std::end(data));
  EXPECT_NE(found, bytes.end());
  // Skips the four-byte chunk name and its four-byte size: a name at offset 36 puts the samples at
  // 44.
  return floats(bytes, static_cast<std::size_t>(found - bytes.begin()) + 8);
}

// What the disk driver takes of a real run.
std::vector<float> captured(const std::string& name, const std::string& capture,
                            const char* speaker) {
  const int status = run(
      testing_support::with_callers_environment(
          {SONOLIST_BINARY, name}, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", capture}}),
      speaker);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return floats(slurp(capture));
}

// Returns the size of `samples` when all are zero.
std::size_t first_sound(const std::vector<float>& samples) {
  return static_cast<std::size_t>(
      std::find_if(samples.begin(), samples.end(), [](float s) { return s != 0.0f; }) -
      samples.begin());
}

TEST(SoundCapture, RealRunPlaysTheRendersSamples) {
  const std::filesystem::path directory =
      std::filesystem::temp_directory_path() / ("sonolist-capture-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  const std::string name = (directory / "tune.voc").string();
  const voc_bytes::builder file = tune_file();
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // child process opens it.
  std::ofstream(name, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.get().data()),
             static_cast<std::streamsize>(file.size()));

  // The cast gives both list elements the type const char*, without which the list's type could
  // not be deduced.
  for (const char* speaker : {"flat", static_cast<const char*>(nullptr)}) {
    const std::string which = speaker != nullptr ? speaker : "default";
    const std::vector<float> wav = rendered(name, (directory / (which + ".wav")).string(), speaker);
    const std::vector<float> heard =
        captured(name, (directory / (which + ".f32")).string(), speaker);
    // The two may begin with different lengths of silence, so they are lined up at their first
    // nonzero samples.
    const std::size_t wav_from = first_sound(wav), heard_from = first_sound(heard);
    ASSERT_GT(wav.size(), 30000U) << which;
    // Keeps the loop below within `heard`, which must hold at least as many samples from its first
    // sound as the render does.
    ASSERT_GE(heard.size() - std::min(heard_from, heard.size()), wav.size() - wav_from) << which;
    std::size_t differing = 0;
    for (std::size_t i = 0; wav_from + i < wav.size(); ++i) {
      // Exact comparison, with no tolerance; counting gives one failure per speaker instead of one
      // per sample.
      if (heard[heard_from + i] != wav[wav_from + i]) ++differing;
    }
    EXPECT_EQ(differing, 0U) << which;
    // The file ends where the sound has decayed below -60 dBFS; the run
    // plays the decay on to rest, below that.
    const auto after =
        heard.begin() + static_cast<std::ptrdiff_t>(heard_from + wav.size() - wav_from);
    EXPECT_TRUE(std::all_of(after, heard.end(), [](float s) { return std::fabs(s) < 0.001f; }))
        << which;
  }
  std::filesystem::remove_all(directory);
}

}  // namespace
