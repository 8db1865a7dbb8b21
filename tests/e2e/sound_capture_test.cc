// The sound of a real run, captured through SDL's disk driver, against the
// render harness's rendering of the same file: the real-time path must give
// the same sound, only shifted by the output's delay.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "dosio/dos_services.h"
#include "host/host_dos.h"
#include "pc/render_harness.h"
#include "pc/speaker_model.h"
#include "speaker/pc_clock.h"
#include "speaker/pc_sound.h"
#include "speaker/voc_pc.h"
#include "tests/support/child_process.h"
#include "tests/support/sample_files.h"
#include "tests/support/voc_bytes.h"
#include "voc/voc_io.h"
#include "voc/voc_writer.h"

namespace {

// 0.8 s of a falling tone at 8000 samples per second, unpacked, in two blocks.
voc_bytes::builder tune_file() {
  std::vector<std::uint8_t> samples(6400);
  double phase = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    phase += 2 * std::numbers::pi * (900.0 - 0.08 * static_cast<double>(i)) / 8000.0;
    samples[i] = static_cast<std::uint8_t>(std::lround(128 + 60 * std::sin(phase)));
  }
  voc_bytes::builder file;
  file.header();
  for (std::size_t start = 0; start < samples.size(); start += 3200) {
    file.u8(1).u24(3200 + 2).u8(131).u8(0);
    file.raw({samples.begin() + static_cast<std::ptrdiff_t>(start),
              samples.begin() + static_cast<std::ptrdiff_t>(start + 3200)});
  }
  return file.terminator();
}

// The file played on the render harness, block by block as the program does.
std::vector<float> rendered(const std::string& name) {
  host::dos_services dos_services;
  dos::install(dos_services);
  testing_support::memory_sink sink;
  pc::render_harness harness(sink);
  pc::install(harness.ports());
  PC_SOUND::START_UP();
  PC_CLOCK::START_UP();
  VOC_IO::VOC_FILE file;
  static VOC_DATA::VOC_BLOCK block;
  VOC_IO::OPEN(name, file);
  for (VOC_IO::READ(file, block); block.KIND != VOC_DATA::BLOCK_TYPE::TERMINATOR;
       VOC_IO::READ(file, block)) {
    VOC_PC::PLAY(block);
  }
  VOC_IO::CLOSE(file);
  harness.finish();
  return sink.samples();
}

// What the disk driver takes of a real run; `speaker` for SONOLIST_SPEAKER,
// or empty for the default.
std::vector<float> captured(const std::string& name, const std::string& capture,
                            const char* speaker) {
  testing_support::launch how = testing_support::with_callers_environment(
      {SONOLIST_BINARY, name}, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", capture}});
  if (speaker != nullptr)
    how.variables["SONOLIST_SPEAKER"] = speaker;
  else
    how.unset = {"SONOLIST_SPEAKER"};
  const int status = testing_support::child_process(how).wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::ifstream in(capture, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::copy_n(bytes.data(), samples.size() * sizeof(float),
              reinterpret_cast<char*>(samples.data()));
  return samples;
}

std::size_t onset(const std::vector<float>& samples) {
  const auto found = std::find_if(samples.begin(), samples.end(),
                                  [](float sample) { return std::fabs(sample) > 0.02F; });
  return static_cast<std::size_t>(found - samples.begin());
}

// The normalized correlation of `a` with `b` shifted by `lag`, over a's length.
double correlation(const std::vector<float>& a, const std::vector<float>& b, std::ptrdiff_t lag) {
  double ab = 0;
  double aa = 0;
  double bb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::ptrdiff_t j = static_cast<std::ptrdiff_t>(i) + lag;
    const double y =
        j >= 0 && j < static_cast<std::ptrdiff_t>(b.size()) ? b[static_cast<std::size_t>(j)] : 0.0;
    ab += a[i] * y;
    aa += static_cast<double>(a[i]) * a[i];
    bb += y * y;
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// The best correlation of the harness's sound with the capture, their starts
// aligned and a few milliseconds searched around.
double likeness(const std::vector<float>& reference, const std::vector<float>& real) {
  const std::vector<float> sound(reference.begin() + static_cast<std::ptrdiff_t>(onset(reference)),
                                 reference.end());
  const auto start = static_cast<std::ptrdiff_t>(onset(real));
  double best = 0;
  for (std::ptrdiff_t lag = start - 240; lag <= start + 240; ++lag) {
    best = std::max(best, correlation(sound, real, lag));
  }
  return best;
}

// The electrical signal with SONOLIST_SPEAKER=flat; by default the small
// speaker's response on top of it, which the flat harness does not match.
TEST(SoundCapture, RealRunSoundsLikeTheRenderHarness) {
  const std::filesystem::path directory =
      std::filesystem::temp_directory_path() / ("sonolist-capture-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  const std::string name = (directory / "tune.voc").string();
  const voc_bytes::builder file = tune_file();
  std::ofstream(name, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.get().data()),
             static_cast<std::streamsize>(file.size()));

  const std::vector<float> flat = rendered(name);
  std::vector<float> small = flat;
  pc::speaker_model(pc::speaker_model::kind::small).process(small);
  const std::string capture = (directory / "capture.f32").string();
  const std::vector<float> heard_flat = captured(name, capture, "flat");
  const std::vector<float> heard_default = captured(name, capture, nullptr);
  std::filesystem::remove_all(directory);
  ASSERT_GT(flat.size(), 30000U);
  ASSERT_GT(heard_flat.size(), 30000U);
  ASSERT_GT(heard_default.size(), 30000U);

  EXPECT_GT(likeness(flat, heard_flat), 0.9);
  EXPECT_GT(likeness(small, heard_default), 0.9);
  EXPECT_LT(likeness(flat, heard_default), likeness(small, heard_default));
}

}  // namespace
