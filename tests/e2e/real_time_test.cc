// The real-time path on the host: whole runs of the play tool with SDL's disk
// driver and without an audio device. Times are one-sided bounds with wide
// margins.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/no_audio_device.h"

namespace {

using std::chrono::steady_clock;

struct run_result {
  int status = -1;
  std::string out;
  std::string err;
  double seconds = 0;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the play tool with `arguments` and the environment changes `settings`;
// with `stop_at_s`, stops the whole run (SIGSTOP) that far in for
// `stop_for_s`, as a machine that stops giving it time.
run_result run_player(const std::vector<std::string>& arguments,
                      const std::vector<std::pair<std::string, std::string>>& settings,
                      double stop_at_s = 0, double stop_for_s = 0) {
  char directory[] = "/tmp/sonolist-play-XXXXXX";
  if (::mkdtemp(directory) == nullptr) return {};
  const std::string out = std::string(directory) + "/out", err = std::string(directory) + "/err";
  const auto start = steady_clock::now();
  testing_support::launch how =
      testing_support::with_callers_environment({SPEAKER_PLAY}, {settings.begin(), settings.end()});
  how.words.insert(how.words.end(), arguments.begin(), arguments.end());
  how.output = out;
  how.errors = err;
  testing_support::child_process child(how);
  run_result result;
  if (stop_at_s > 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(stop_at_s));
    child.signal(SIGSTOP);
    std::this_thread::sleep_for(std::chrono::duration<double>(stop_for_s));
    child.signal(SIGCONT);
  }
  result.status = child.wait();
  result.seconds = std::chrono::duration<double>(steady_clock::now() - start).count();
  result.out = slurp(out);
  result.err = slurp(err);
  ::unlink(out.c_str());
  ::unlink(err.c_str());
  ::rmdir(directory);
  return result;
}

std::string temporary_path(const std::string& stem) {
  return "/tmp/sonolist-" + stem + "-" + std::to_string(::getpid());
}

// An ALSA configuration whose default device names a card that does not
// exist: libasound reports that on standard error through its error handler.
std::string missing_card_configuration() {
  const std::string path = temporary_path("alsa.conf");
  std::ofstream(path) << "pcm.!default { type hw card \"nosuchcard\" }\n";
  return path;
}

TEST(SoundOutput, WithoutADeviceOneLineAtTheFirstSoundAndRealTime) {
  const std::string configuration = missing_card_configuration();
  struct Case {
    const char* driver;
    std::vector<std::pair<std::string, std::string>> settings;
  } cases[] = {
      {"alsa, no card", {{"SDL_AUDIODRIVER", "alsa"}, {"ALSA_CONFIG_PATH", configuration}}},
      {"no such driver",
       {{testing_support::audio_driver_variable, testing_support::no_audio_driver}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driver);
    // Two buffers of a quarter second each, with a silence between them.
    const run_result run =
        run_player({"--tones", "0.25", "--pause", "100", "--tones", "0.25"}, c.settings);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("sonolist: no audio device (", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_NE(run.err.find("), playing on without sound\n"), std::string::npos) << run.err;
    EXPECT_GE(run.seconds, 0.55);
  }
  ::unlink(configuration.c_str());
}

TEST(SoundOutput, NoSoundNoLine) {
  // Level 0 throughout: the speaker bit never changes.
  const run_result run =
      run_player({"--codes", "FFFFFFFF"},
                 {{testing_support::audio_driver_variable, testing_support::no_audio_driver}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
}

// The speaker model's setting: the two names are taken silently; anything
// else is said once, before anything else, and the run goes on with the
// default.
TEST(SoundOutput, SpeakerSettingOutsideItsNamesIsSaidOnce) {
  for (const char* value : {"small", "flat"}) {
    const run_result run =
        run_player({"--codes", "FFFFFFFF"},
                   {{testing_support::audio_driver_variable, testing_support::no_audio_driver},
                    {"SONOLIST_SPEAKER", value}});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "") << value;
  }
  const run_result run =
      run_player({"--tones", "0.1"},
                 {{testing_support::audio_driver_variable, testing_support::no_audio_driver},
                  {"SONOLIST_SPEAKER", "Small"}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("sonolist: SONOLIST_SPEAKER=Small is not small or flat; using small\n"
                          "sonolist: no audio device (",
                          0),
            0u)
      << run.err;
}

std::vector<float> floats(const std::string& bytes, std::size_t skip = 0) {
  std::vector<float> samples((bytes.size() - skip) / sizeof(float));
  std::memcpy(samples.data(), bytes.data() + skip, samples.size() * sizeof(float));
  return samples;
}

// Where each sound starts: the first loud sample after a quiet tenth of a second.
std::vector<std::size_t> onsets(const std::vector<float>& samples) {
  std::vector<std::size_t> found;
  std::size_t last_loud = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) < 0.05f) continue;
    if (found.empty() || i - last_loud > 4800) found.push_back(i);
    last_loud = i;
  }
  return found;
}

// What the disk driver takes is the harness's stream itself, sample for
// sample from the first speaker edge, the silence between the sounds among it.
TEST(SoundOutput, DiskDriverHearsTheHarnessStreamItself) {
  const std::string raw = temporary_path("disk.raw"), wav = temporary_path("harness.wav");
  const std::vector<std::string> items{"--tones", "0.3", "--pause", "300", "--tones", "0.3"};
  const run_result run = run_player(
      items,
      {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", raw}, {"SONOLIST_SPEAKER", "flat"}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  std::vector<std::string> render{"--wav", wav};
  render.insert(render.end(), items.begin(), items.end());
  ASSERT_EQ(run_player(render, {}).status, 0);
  const std::vector<float> heard = floats(slurp(raw));
  const std::vector<float> rendered = floats(slurp(wav), 44);
  ::unlink(raw.c_str());
  ::unlink(wav.c_str());

  const auto first_sound = [](const std::vector<float>& samples) {
    return static_cast<std::size_t>(
        std::find_if(samples.begin(), samples.end(), [](float s) { return s != 0.0f; }) -
        samples.begin());
  };
  const std::size_t heard_from = first_sound(heard), rendered_from = first_sound(rendered);
  // The device opens at the first sound and plays it once a quarter second
  // of the stream is queued: within its first periods.
  EXPECT_LE(heard_from, 100u * 48);
  ASSERT_LT(rendered_from, rendered.size());
  ASSERT_GE(heard.size() - heard_from, rendered.size() - rendered_from);
  std::size_t differing = 0;
  for (std::size_t i = 0; rendered_from + i < rendered.size(); ++i) {
    if (heard[heard_from + i] != rendered[rendered_from + i]) ++differing;
  }
  EXPECT_EQ(differing, 0u);
  ASSERT_EQ(onsets(heard).size(), 2u);
}

// The whole run stopped for 0.4 s in the middle of a sound, device and all,
// as a machine that stops giving it time: the sound pauses, nothing of it is
// lost, and the run says so once, at the end, with how long it waited.
TEST(SoundOutput, AStoppedRunSaysAtTheEndHowLongTheSoundPaused) {
  const std::string raw = temporary_path("stopped.raw");
  const std::vector<std::string> items{"--tones", "2", "--pause", "500", "--tones", "0.5"};
  const run_result run = run_player(
      items,
      {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", raw}, {"SONOLIST_SPEAKER", "flat"}}, 1.0,
      0.4);
  EXPECT_EQ(run.status, 0);
  const std::string said = "sonolist: the sound paused for ";
  ASSERT_EQ(run.err.rfind(said, 0), 0u) << run.err;
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  const std::size_t number_end = run.err.find(' ', said.size());
  const int ms = std::atoi(run.err.substr(said.size(), number_end - said.size()).c_str());
  EXPECT_GE(ms, 300) << run.err;
  EXPECT_LE(ms, 500) << run.err;
  EXPECT_EQ(run.err.substr(number_end),
            " ms in all, as the audio device or the render fell behind; nothing was left out\n");
  const std::vector<float> heard = floats(slurp(raw));
  ::unlink(raw.c_str());
  const std::vector<std::size_t> heard_at = onsets(heard);
  ASSERT_EQ(heard_at.size(), 2u);
  // Nothing was dropped: the second sound is where the stream has it.
  const double apart_ms =
      (static_cast<double>(heard_at[1]) - static_cast<double>(heard_at[0])) / 48;
  EXPECT_NEAR(apart_ms, 2500, 2);
}

}  // namespace
