// The real binary against private sound servers: what reaches the sink of
// PulseAudio and of PipeWire (through SDL's own driver and through its
// PulseAudio server), recorded and measured against the render harness's
// stream of the same file; and the runs that have no sink to play to: no
// server, a server without a sink, a server that dies in the middle.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/servers/reference_render.h"
#include "tests/servers/sound_servers.h"
#include "tests/servers/stream_analysis.h"
#include "tests/servers/trial_file.h"
#include "tests/support/terminal_session.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using sound_servers::server_kind;
using sound_servers::sound_server;

// Beyond the emulated length, how long a run may take before it counts as hung.
constexpr double hang_margin_seconds = 5;
constexpr double most_length_error_seconds = 0.003;
constexpr double most_silence_error_seconds = 0.002;
constexpr float most_end_step = 0.001F;  // -60 dBFS
constexpr double most_pitch_error = 0.01;

// The server, started, or a skip when its programs are not installed.
std::unique_ptr<sound_server> started(server_kind kind, std::string& skip) {
  if (const std::string missing = sound_servers::missing_programs(kind); !missing.empty()) {
    skip = "not installed: " + missing;
    return nullptr;
  }
  auto server = std::make_unique<sound_server>(kind);
  const std::string failure = server->start();
  EXPECT_EQ(failure, "") << sound_servers::name_of(kind);
  return failure.empty() ? std::move(server) : nullptr;
}

#define START_SERVER(variable, kind)                                         \
  std::string skip_reason;                                                   \
  const std::unique_ptr<sound_server> variable = started(kind, skip_reason); \
  if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;                     \
  ASSERT_NE(variable, nullptr)

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Exactly one line, starting and ending as given.
void expect_one_line(const std::string& errors, const std::string& start, const std::string& end) {
  const std::vector<std::string> lines = lines_of(errors);
  ASSERT_EQ(lines.size(), 1U) << errors;
  EXPECT_EQ(lines[0].rfind(start, 0), 0U) << lines[0];
  EXPECT_TRUE(lines[0].size() >= end.size() &&
              lines[0].compare(lines[0].size() - end.size(), end.size(), end) == 0)
      << lines[0];
}

void expect_no_audio_device_line(const std::string& errors) {
  expect_one_line(errors, "sonolist: no audio device (", "), playing on without sound");
}

// A run of the file on `server`, recorded and measured.
struct recorded_run {
  sound_servers::run_result run;
  std::vector<float> stream;
  stream_analysis::verdict found;
};

recorded_run play(sound_server& server, const trial_file::builder& file, const std::string& path) {
  recorded_run result;
  const std::string failure = server.start_recording();
  EXPECT_EQ(failure, "");
  if (!failure.empty()) return result;
  result.run = sound_servers::run_program(SONOLIST_BINARY, path, server.program_environment(),
                                          server.folder(), file.seconds() + hang_margin_seconds);
  result.stream = server.finish_recording();
  result.found = stream_analysis::judge(result.stream);
  return result;
}

void expect_clean_end(const sound_servers::run_result& run, const trial_file::builder& file) {
  EXPECT_TRUE(run.ended) << "killed after " << run.seconds << " s";
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, file.report());
  EXPECT_EQ(run.errors, "");
}

class ThroughAServer : public ::testing::TestWithParam<server_kind> {
 protected:
  // The file written beside the server's folders, and the reference stream's
  // sounds for it.
  std::vector<stream_analysis::span> prepare(const sound_server& server,
                                             const trial_file::builder& file) {
    path_ = server.folder() + "/trial.voc";
    EXPECT_TRUE(file.write(path_));
    const std::vector<float> reference = reference_render::rendered(path_);
    return stream_analysis::sounds(reference);
  }
  std::string path_;
};

// A 5 s tone whole: no dropout, its length, no click at its end, its pitch.
TEST_P(ThroughAServer, ToneArrivesWhole) {
  START_SERVER(server, GetParam());
  trial_file::builder file;
  file.tone(5, 440);
  const std::vector<stream_analysis::span> expected = prepare(*server, file);
  ASSERT_EQ(expected.size(), 1U);
  const recorded_run played = play(*server, file, path_);
  expect_clean_end(played.run, file);
  const std::string figures = stream_analysis::describe(played.found);
  RecordProperty("figures", figures);
  ASSERT_EQ(played.found.sounds.size(), 1U) << figures << "\n" << server->logs();
  EXPECT_EQ(played.found.dropout_count(), 0U) << figures;
  // The reference lasts the emulated length and the decay of the last step.
  EXPECT_NEAR(played.found.sounds[0].seconds(), expected[0].seconds(), most_length_error_seconds)
      << figures << "\nemulated length " << file.sound_lengths()[0] << " s";
  EXPECT_LE(played.found.end_step, most_end_step)
      << stream_analysis::decibels(played.found.end_step) << " dBFS";
  EXPECT_NEAR(played.found.pitch_hz[0], file.pitch_hz(), file.pitch_hz() * most_pitch_error)
      << figures;
}

// The gap between two sounds is the silence between them, less the decay
// of the first sound's last step, as in the reference stream.
TEST_P(ThroughAServer, SilenceKeepsItsLength) {
  START_SERVER(server, GetParam());
  trial_file::builder file;
  file.tone(1, 440).silence(0.5).tone(1, 440);
  const std::vector<stream_analysis::span> expected = prepare(*server, file);
  ASSERT_EQ(expected.size(), 2U);
  const recorded_run played = play(*server, file, path_);
  expect_clean_end(played.run, file);
  const std::string figures = stream_analysis::describe(played.found);
  ASSERT_EQ(played.found.sounds.size(), 2U) << figures;
  const auto gap = [](const std::vector<stream_analysis::span>& sounds) {
    return static_cast<double>(sounds[1].first - sounds[0].last) / stream_analysis::rate_hz;
  };
  const double decay = expected[0].seconds() - file.sound_lengths()[0];
  RecordProperty("silence_seconds", std::to_string(gap(played.found.sounds) + decay));
  EXPECT_NEAR(gap(played.found.sounds) + decay, file.silence_lengths()[0],
              most_silence_error_seconds)
      << figures << "\nthe reference's gap " << gap(expected) << " s";
}

INSTANTIATE_TEST_SUITE_P(Servers, ThroughAServer,
                         ::testing::Values(server_kind::pulseaudio, server_kind::pipewire,
                                           server_kind::pipewire_pulse),
                         [](const ::testing::TestParamInfo<server_kind>& param) {
                           std::string name = sound_servers::name_of(param.param);
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

// An empty runtime folder, with SDL left to choose and with each driver
// named: the same run without sound, and one line that says so.
TEST(WithoutAServer, PlaysOnAndSaysSoOnce) {
  sound_server nothing(server_kind::none);
  ASSERT_EQ(nothing.start(), "");
  trial_file::builder file;
  file.tone(1, 440);
  const std::string path = nothing.folder() + "/trial.voc";
  ASSERT_TRUE(file.write(path));
  for (const char* driver : {"", "pulseaudio", "pipewire"}) {
    SCOPED_TRACE(std::string("SDL_AUDIODRIVER=") + driver);
    sound_servers::environment variables = nothing.program_environment();
    if (*driver != '\0') variables["SDL_AUDIODRIVER"] = driver;
    const sound_servers::run_result run = sound_servers::run_program(
        SONOLIST_BINARY, path, variables, nothing.folder(), file.seconds() + hang_margin_seconds);
    EXPECT_TRUE(run.ended) << "killed after " << run.seconds << " s";
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, file.report());
    expect_no_audio_device_line(run.errors);
  }
}

// PipeWire and WirePlumber with no sink at all: SDL's PipeWire driver finds
// no device to open; the run must not wait for one.
TEST(WithoutASink, RunEndsByItselfAndSaysSoOnce) {
  START_SERVER(server, server_kind::pipewire_without_sink);
  trial_file::builder file;
  file.tone(1, 440);
  const std::string path = server->folder() + "/trial.voc";
  ASSERT_TRUE(file.write(path));
  const sound_servers::run_result run =
      sound_servers::run_program(SONOLIST_BINARY, path, server->program_environment(),
                                 server->folder(), file.seconds() + hang_margin_seconds);
  RecordProperty("seconds", std::to_string(run.seconds));
  EXPECT_TRUE(run.ended) << "hung: killed after " << run.seconds << " s";
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, file.report());
  expect_no_audio_device_line(run.errors);
}

pid_t child_of(pid_t parent) {
  std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                         "/children");
  pid_t child = -1;
  children >> child;
  return child;
}

// The interrupt and the ending signals, 0.3 s into a run on a terminal
// while the device is being looked for: the run ends by the signal at once,
// and the terminal has its settings back.
TEST(WithoutASink, EndingSignalsEndTheRunAtOnce) {
  START_SERVER(server, server_kind::pipewire_without_sink);
  trial_file::builder file;
  file.tone(3, 440);
  const std::string path = server->folder() + "/trial.voc";
  ASSERT_TRUE(file.write(path));
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ::tcgetattr(slave, &before);
    testing_support::launch how =
        testing_support::on_terminal({SONOLIST_BINARY, path}, master, slave);
    how.keep_environment = false;
    how.variables = server->program_environment();
    testing_support::child_process leader(how);
    ASSERT_TRUE(leader.started());
    pid_t program = -1;
    EXPECT_TRUE(
        testing_support::eventually([&] { return (program = child_of(leader.pid())) > 1; }, 5s));
    std::this_thread::sleep_for(300ms);
    std::string output;
    testing_support::read_waiting_output(master, output);
    const auto sent = std::chrono::steady_clock::now();
    if (program > 1) ::kill(program, signal_number);
    const bool ended = testing_support::eventually(
        [&] {
          testing_support::read_waiting_output(master, output);
          return !leader.running();
        },
        3s);
    const double milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
    RecordProperty(std::string("ms_to_end_after_") + sigabbrev_np(signal_number),
                   std::to_string(milliseconds));
    if (!ended && program > 1) ::kill(program, SIGKILL);
    const int status = ended ? leader.status().value_or(-1) : leader.kill_now();
    EXPECT_TRUE(ended) << "still running 3 s after the signal\n" << output;
    // After the kill of a run that hung the settings cannot be back: only
    // a run that ended by itself is judged on them.
    if (ended) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal_number) << status << "\n"
                                                                                   << output;
      termios after{};
      ::tcgetattr(slave, &after);
      EXPECT_EQ(testing_support::describe(after), testing_support::describe(before));
    }
    ::close(master);
    ::close(slave);
  }
}

// PulseAudio killed 1 s into a 3 s tone: the program says once that the
// device is gone and plays on, in real time, to the file's end.
TEST(ServerKilledInTheMiddle, RunGoesOnAndSaysSoOnce) {
  START_SERVER(server, server_kind::pulseaudio);
  trial_file::builder file;
  file.tone(3, 440);
  const std::string path = server->folder() + "/trial.voc";
  ASSERT_TRUE(file.write(path));
  const sound_servers::run_result run = sound_servers::run_program(
      SONOLIST_BINARY, path, server->program_environment(), server->folder(),
      file.seconds() + hang_margin_seconds, 1.0, [&](pid_t) { server->kill_server(); });
  RecordProperty("seconds", std::to_string(run.seconds));
  EXPECT_TRUE(run.ended) << "hung: killed after " << run.seconds << " s";
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, file.report());
  expect_one_line(run.errors, "sonolist: audio device lost", "");
  // Played on in real time, not rushed through once the device was gone.
  EXPECT_GE(run.seconds, file.seconds() - 0.1);
}

// SIGTERM 1 s into a 3 s tone: the run ends by the signal at once, and what
// had not reached the server fades out instead of stopping with a click.
TEST(EndedInTheMiddle, TheSoundFadesOutAtOnce) {
  START_SERVER(server, server_kind::pulseaudio);
  trial_file::builder file;
  file.tone(3, 440);
  const std::string path = server->folder() + "/trial.voc";
  ASSERT_TRUE(file.write(path));
  ASSERT_EQ(server->start_recording(), "");
  const sound_servers::run_result run = sound_servers::run_program(
      SONOLIST_BINARY, path, server->program_environment(), server->folder(),
      file.seconds() + hang_margin_seconds, 1.0, [](pid_t program) { ::kill(program, SIGTERM); });
  const std::vector<float> stream = server->finish_recording();
  const stream_analysis::verdict found = stream_analysis::judge(stream);
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 128 + SIGTERM);
  ASSERT_EQ(found.sounds.size(), 1U) << stream_analysis::describe(found);
  // The sound ran from the device's open to the signal, a second at most.
  EXPECT_LT(found.sounds[0].seconds(), 1.0) << stream_analysis::describe(found);
  EXPECT_LE(found.end_step, most_end_step) << stream_analysis::decibels(found.end_step) << " dBFS";
}

}  // namespace
