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

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/servers/rounds.h"
#include "tests/servers/sound_servers.h"
#include "tests/servers/stream_analysis.h"
#include "tests/servers/trial_file.h"
#include "tests/support/terminal_session.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using sound_servers::server_kind;
using sound_servers::sound_server;

using rounds::hang_margin_seconds;
using rounds::most_end_step;

// The program under test: the build's own, or another build of it (a
// scratch build with a fault planted in it) named in SONOLIST_UNDER_TEST.
std::string binary_under_test() {
  const char* other = std::getenv("SONOLIST_UNDER_TEST");
  return other != nullptr && *other != '\0' ? other : SONOLIST_BINARY;
}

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

using rounds::player;
using judgement = std::function<std::vector<std::string>(const rounds::take&)>;

// Rounds of the program and the reference player, one after the other on
// the same server, the order alternated from round to round. A round is
// clean when the reference player meets every tolerance; the program must
// then meet them too. A machine too busy for the reference player to play
// cleanly in three rounds cannot judge the program: the check skips and
// says what the reference player lost.
void judge_in_rounds(sound_server& server, const trial_file::builder& file,
                     const rounds::expected_stream& expected, const judgement& judge,
                     rounds::stall stopped = {}) {
  constexpr int most_rounds = 3;
  std::string reference_faults;
  for (int round = 1; round <= most_rounds; ++round) {
    rounds::take program;
    rounds::take reference;
    for (const player who : round % 2 == 1 ? std::vector{player::program, player::reference}
                                           : std::vector{player::reference, player::program}) {
      (who == player::program ? program : reference) =
          rounds::record(server, who, binary_under_test(), file, expected, stopped);
    }
    const std::vector<std::string> reference_now = judge(reference);
    if (reference_now.empty()) {
      const std::string figures = stream_analysis::describe(program.found);
      ::testing::Test::RecordProperty("figures", figures);
      ::testing::Test::RecordProperty("reference", stream_analysis::describe(reference.found));
      ::testing::Test::RecordProperty("round", round);
      EXPECT_EQ(rounds::joined(judge(program)), "")
          << "round " << round << ": " << figures
          << "\nthe reference player: " << stream_analysis::describe(reference.found) << "\n"
          << server.logs();
      return;
    }
    reference_faults += "\nround " + std::to_string(round) + ": " + rounds::joined(reference_now);
  }
  GTEST_SKIP() << "no clean round: the reference player did not play cleanly either"
               << reference_faults;
}

class ThroughAServer : public ::testing::TestWithParam<server_kind> {
 protected:
  void check(const trial_file::builder& file) {
    START_SERVER(server, GetParam());
    const rounds::expected_stream expected = rounds::expect(file, server->folder());
    ASSERT_FALSE(expected.sounds.empty());
    ASSERT_FALSE(expected.wav.empty());
    judge_in_rounds(*server, file, expected, [&](const rounds::take& taken) {
      return rounds::faults_of(taken, file, expected);
    });
  }
};

// A 5 s tone whole: no loss, its length, no click at its end, its pitch.
TEST_P(ThroughAServer, ToneArrivesWhole) {
  trial_file::builder file;
  file.tone(5, 440);
  check(file);
}

// The gap between two sounds is the silence between them, less the decay
// of the first sound's last step, as in the reference stream.
TEST_P(ThroughAServer, SilenceKeepsItsLength) {
  trial_file::builder file;
  file.tone(1, 440).silence(0.5).tone(1, 440);
  check(file);
}

// A flat sound with single-sample clicks: each click, and nothing between
// them, where the reference has it.
TEST_P(ThroughAServer, ClicksArriveWhereTheyAre) {
  trial_file::builder file;
  file.clicks(4, {0, 1, 3});
  check(file);
}

// The server stopped for 1.5 s, 2 s into a 6 s tone, a 1 s silence and a
// 2 s tone. The stall stops the reference player too, so the program is
// judged by what it must keep whatever happened: from 1 s after the stall
// the pitch within 0.5%, then the silence's length within 2 ms, and the
// second tone's pitch. The reference player must also play the rest of the
// file from then on without a loss for the round to be clean.
TEST_P(ThroughAServer, StallIsRecoveredAtThePitch) {
  START_SERVER(server, GetParam());
  trial_file::builder file;
  file.tone(6, 440).silence(1).tone(2, 1000);
  const rounds::expected_stream expected = rounds::expect(file, server->folder());
  ASSERT_EQ(expected.sounds.size(), 2U);
  judge_in_rounds(
      *server, file, expected,
      [&](const rounds::take& taken) { return rounds::stall_faults(taken, file, expected); },
      {.at = 2, .seconds = 1.5});
}

INSTANTIATE_TEST_SUITE_P(Servers, ThroughAServer,
                         ::testing::Values(server_kind::pulseaudio, server_kind::pipewire,
                                           server_kind::pipewire_pulse),
                         [](const ::testing::TestParamInfo<server_kind>& param) {
                           std::string name = sound_servers::name_of(param.param);
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

// A PipeWire graph forced to a quantum (and a rate) of its own, as users
// set one against crackling and as some sinks require: a 5 s tone through
// SDL's own PipeWire driver arrives whole, as from pw-play.
struct graph {
  int quantum = 0;
  int rate_hz = 0;
};

class OnAForcedGraph : public ::testing::TestWithParam<graph> {};

TEST_P(OnAForcedGraph, ToneArrivesWhole) {
  START_SERVER(server, server_kind::pipewire);
  ASSERT_EQ(server->set_graph_setting("clock.force-rate", std::to_string(GetParam().rate_hz)), "");
  ASSERT_EQ(server->set_graph_setting("clock.force-quantum", std::to_string(GetParam().quantum)),
            "");
  trial_file::builder file;
  file.tone(5, 440);
  const rounds::expected_stream expected = rounds::expect(file, server->folder());
  ASSERT_EQ(expected.sounds.size(), 1U);
  judge_in_rounds(*server, file, expected, [&](const rounds::take& taken) {
    return rounds::faults_of(taken, file, expected);
  });
}

INSTANTIATE_TEST_SUITE_P(Quanta, OnAForcedGraph,
                         ::testing::Values(graph{1024, 48000}, graph{2048, 48000},
                                           graph{1024, 44100}),
                         [](const ::testing::TestParamInfo<graph>& param) {
                           return "quantum_" + std::to_string(param.param.quantum) + "_at_" +
                                  std::to_string(param.param.rate_hz);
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
  const std::vector<stream_analysis::span> sounds = stream_analysis::sounds(stream);
  const float end_step = stream_analysis::end_step(stream);
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 128 + SIGTERM);
  ASSERT_EQ(sounds.size(), 1U);
  // The sound ran from the device's open to the signal, a second at most.
  EXPECT_LT(sounds[0].seconds(), 1.0);
  EXPECT_LE(end_step, most_end_step) << stream_analysis::decibels(end_step) << " dBFS";
}

}  // namespace
