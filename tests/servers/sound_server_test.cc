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
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/servers/listing_skew.h"
#include "tests/servers/reference_render.h"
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

// What a round's program take fails, seen beside the reference player's.
using pair_judgement =
    std::function<std::vector<std::string>(const rounds::take&, const rounds::take&)>;

// Rounds of the program and the reference player at the same time on the
// same server, each on a sink of its own. A round is clean when the
// reference player meets every tolerance (`reference_judge`); the program
// must then meet `program_judge`. A server's own glitch, which either player
// meets now and then (a graph cycle lost on a busy PipeWire, say), can hit
// the program's take of a clean round: it gets a second clean round, and
// fails when it fails both (with no second clean round, the check skips
// and says what both lost). A machine too busy for the reference player to
// play cleanly in `most_rounds` rounds cannot judge the program: the check
// skips and says what the reference player lost.
void judge_pairs_in_rounds(sound_server& server, const trial_file::builder& file,
                           const rounds::expected_stream& expected,
                           const judgement& reference_judge, const pair_judgement& program_judge,
                           rounds::stall stopped = {}, int most_rounds = 3) {
  std::string reference_faults;
  std::string program_faults;
  for (int round = 1; round <= most_rounds; ++round) {
    const rounds::round_takes played =
        rounds::play_round(server, binary_under_test(), file, expected, stopped);
    const rounds::take& program = played.program;
    const rounds::take& reference = played.reference;
    const std::vector<std::string> reference_now = reference_judge(reference);
    if (!reference_now.empty()) {
      reference_faults += "\nround " + std::to_string(round) + ": " + rounds::joined(reference_now);
      continue;
    }
    const std::string figures = rounds::figures(program, expected);
    ::testing::Test::RecordProperty("figures", figures);
    ::testing::Test::RecordProperty("reference", rounds::figures(reference, expected));
    ::testing::Test::RecordProperty("round", round);
    const std::string faults = rounds::joined(program_judge(program, reference));
    if (faults.empty()) {
      if (!program_faults.empty()) ::testing::Test::RecordProperty("earlier", program_faults);
      return;
    }
    const bool first = program_faults.empty();
    std::ostringstream said;
    said << "round " << round << ": " << faults << "\n"
         << figures << "\n"
         << stream_analysis::describe(program.found)
         << "\nthe reference player: " << rounds::figures(reference, expected) << "\n";
    program_faults += said.str();
    if (!first || round == most_rounds) {
      ADD_FAILURE() << program_faults << server.logs();
      return;
    }
  }
  if (!program_faults.empty()) {
    // One clean round, which the program failed, among rounds in which the
    // server failed the reference player too: the server's glitches cannot
    // be told from the program's here.
    GTEST_SKIP() << "no second clean round to judge the program by:\n"
                 << program_faults << "the reference player:" << reference_faults;
  }
  GTEST_SKIP() << "no clean round: the reference player did not play cleanly either"
               << reference_faults;
}

// The same where both players are held to the same tolerances.
void judge_in_rounds(sound_server& server, const trial_file::builder& file,
                     const rounds::expected_stream& expected, const judgement& judge,
                     rounds::stall stopped = {}) {
  judge_pairs_in_rounds(
      server, file, expected, judge,
      [&](const rounds::take& program, const rounds::take&) { return judge(program); }, stopped);
}

// The three routes a check runs on, and a route's name as a test's name
// ("pipewire_pulse" for "pipewire-pulse").
const auto routes =
    ::testing::Values(server_kind::pulseaudio, server_kind::pipewire, server_kind::pipewire_pulse);
std::string test_name_of(server_kind kind) {
  std::string name = sound_servers::name_of(kind);
  for (char& c : name) c = c == '-' ? '_' : c;
  return name;
}
std::string route_name(const ::testing::TestParamInfo<server_kind>& param) {
  return test_name_of(param.param);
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
// second tone's pitch; by the samples, no more damage than the reference
// player's (the sound waits and goes on, nothing lost), no more gap errors,
// and the listing in step with the sound. The reference player must also
// play the rest of the file from then on without a loss for the round to be
// clean.
TEST_P(ThroughAServer, StallIsRecoveredAtThePitch) {
  START_SERVER(server, GetParam());
  trial_file::builder file;
  file.tone(6, 440).silence(1).tone(2, 1000);
  const rounds::expected_stream expected = rounds::expect(file, server->folder());
  ASSERT_EQ(expected.sounds.size(), 2U);
  judge_pairs_in_rounds(
      *server, file, expected,
      [&](const rounds::take& taken) { return rounds::stall_faults(taken, file, expected); },
      [&](const rounds::take& program, const rounds::take& reference) {
        std::vector<std::string> faults = rounds::stall_faults(program, file, expected);
        // The pause is said once, at the end (checked by stall_faults). A
        // stopped PulseAudio server drops a few milliseconds of what it held
        // as it wakes, for either player (1.5 to 4.2 ms in our runs). A
        // stopped PipeWire graph drops whole quanta as it wakes, for
        // pw-play too (85 to 320 ms; SDL's driver 149 to 555 ms), and the
        // driver's pace after it wanders by a period: there the stall is
        // judged by its note, the pitch and the silence after it.
        const bool graph = GetParam() == server_kind::pipewire;
        for (std::string& more :
             rounds::faults_against(program, reference, file, expected,
                                    "sonolist: the sound paused for ", graph ? 1000.0 : 10.0)) {
          faults.push_back(std::move(more));
        }
        if (!graph) {
          for (std::string& more : rounds::listing_faults(program))
            faults.push_back(std::move(more));
        }
        return faults;
      },
      {.at = 2, .seconds = 1.5});
}

INSTANTIATE_TEST_SUITE_P(Servers, ThroughAServer, routes, route_name);

// What the reference player lost of a file it should play exactly: damaged
// or paused milliseconds by the samples, gap errors, a failed run. Empty
// when it played it whole.
std::vector<std::string> reference_losses(const rounds::take& reference,
                                          const rounds::expected_stream& expected) {
  std::vector<std::string> losses;
  if (!reference.run.ended || reference.run.exit_code != 0) {
    losses.push_back("exit " + std::to_string(reference.run.exit_code));
  }
  if (reference.exact.damaged_milliseconds() > 0 || reference.exact.paused_milliseconds() > 0 ||
      rounds::gap_errors(reference, expected) > 0) {
    losses.push_back(rounds::figures(reference, expected));
  }
  // Its end is not judged: its file holds 0.2 s of silence after the sound.
  return losses;
}

// How far apart the lines may be on a route.
double most_spread_seconds(server_kind kind) {
  return kind == server_kind::pipewire ? rounds::most_graph_listing_spread_seconds
                                       : rounds::most_listing_spread_seconds;
}

// The program beside a reference player that lost nothing: no more damaged
// and paused milliseconds and gap errors than it, its report and nothing on
// standard error, the listing in step with the sound, the end within 0.3 s
// of the last sound.
std::vector<std::string> mixed_file_faults(const rounds::take& program,
                                           const rounds::take& reference,
                                           const trial_file::builder& file,
                                           const rounds::expected_stream& expected,
                                           server_kind kind) {
  std::vector<std::string> faults = rounds::faults_against(program, reference, file, expected);
  if (program.exact.paused_milliseconds() > reference.exact.paused_milliseconds()) {
    faults.push_back("paused: " + stream_analysis::describe_exact(program.exact));
  }
  for (std::string& more : rounds::listing_faults(program, most_spread_seconds(kind)))
    faults.push_back(std::move(more));
  for (std::string& more : rounds::end_faults(program)) faults.push_back(std::move(more));
  return faults;
}

enum class load { idle, busy };

class MixedFile : public ::testing::TestWithParam<std::tuple<server_kind, load>> {};

// 40 s of 24 sounds and silences at 8000, 11111 and 22222 samples a
// second, beside the reference player, idle and with every core busy (one
// loop a core, started once the server is up): the sound by its samples,
// the listing and the end.
TEST_P(MixedFile, PlaysLikeTheReferencePlayer) {
  START_SERVER(server, std::get<0>(GetParam()));
  std::unique_ptr<sound_servers::busy_cores> busy;
  if (std::get<1>(GetParam()) == load::busy) {
    busy = std::make_unique<sound_servers::busy_cores>(
        static_cast<int>(std::thread::hardware_concurrency()));
  }
  const trial_file::builder file = trial_file::mixed(24, 40);
  const rounds::expected_stream expected = rounds::expect(file, server->folder());
  ASSERT_EQ(expected.sounds.size(), 24U);
  ASSERT_FALSE(expected.wav.empty());
  // Three rounds at most: each takes 41 s.
  judge_pairs_in_rounds(
      *server, file, expected,
      [&](const rounds::take& reference) { return reference_losses(reference, expected); },
      [&](const rounds::take& program, const rounds::take& reference) {
        return mixed_file_faults(program, reference, file, expected, std::get<0>(GetParam()));
      },
      {}, 3);
}

INSTANTIATE_TEST_SUITE_P(Servers, MixedFile,
                         ::testing::Combine(::testing::Values(server_kind::pulseaudio,
                                                              server_kind::pipewire,
                                                              server_kind::pipewire_pulse),
                                            ::testing::Values(load::idle, load::busy)),
                         [](const ::testing::TestParamInfo<std::tuple<server_kind, load>>& param) {
                           return test_name_of(std::get<0>(param.param)) +
                                  (std::get<1>(param.param) == load::idle ? "_idle" : "_busy");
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

// The program's words for a run on a terminal in the server's environment
// alone: env -i puts it in place of everything the test's own session has.
std::vector<std::string> on_terminal_words(const sound_server& server, const std::string& path) {
  std::vector<std::string> words = {sound_servers::find_program("env"), "-i"};
  for (const auto& [name, value] : server.program_environment()) {
    words.push_back(name + "=" + value);
  }
  words.push_back(binary_under_test());
  words.push_back(path);
  return words;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class KilledServer : public ::testing::TestWithParam<server_kind> {};

// The server the program talks to killed 1 s into a 3 s tone, on a
// terminal: the loss is said once, on a line of its own with no empty line
// after it, and the run plays on on the host's clock from where the sound
// was heard, ending within 0.3 s of where the tone would have ended.
TEST_P(KilledServer, LossIsSaidOnceAndTheRunEndsOnTime) {
  START_SERVER(server, GetParam());
  trial_file::builder file;
  file.tone(3, 440);
  const std::string path = server->folder() + "/trial.voc";
  ASSERT_TRUE(file.write(path));
  const std::vector<stream_analysis::span> tone =
      stream_analysis::sounds(reference_render::rendered(path));
  ASSERT_EQ(tone.size(), 1U);
  ASSERT_EQ(server->start_recording(), "");
  testing_support::terminal_run run;
  ASSERT_TRUE(run.opened());
  const double started = sound_servers::monotonic_seconds();
  ASSERT_TRUE(run.start(on_terminal_words(*server, path)));
  while (sound_servers::monotonic_seconds() < started + 1.0) {
    run.read_output();
    std::this_thread::sleep_for(5ms);
  }
  server->kill_server();
  const int code = run.wait_for_end(std::chrono::milliseconds(
      static_cast<std::int64_t>((file.seconds() + hang_margin_seconds) * 1000)));
  const double ended = sound_servers::monotonic_seconds();
  const std::vector<float> stream = server->finish_recording();
  const std::string& output = run.output();
  EXPECT_EQ(code, 0) << output;
  const std::string note = "sonolist: audio device lost";
  EXPECT_EQ(count_of(output, note), 1U) << output;
  if (const std::size_t at = output.find(note); at != std::string::npos) {
    EXPECT_TRUE(at == 0 || output[at - 1] == '\n') << "not on a line of its own:\n" << output;
    std::size_t next = output.find('\n', at);
    if (next != std::string::npos) {
      ++next;
      while (next < output.size() && output[next] == '\r') ++next;
      EXPECT_FALSE(next < output.size() && output[next] == '\n')
          << "an empty line after the note:\n"
          << output;
    }
  }
  // How much of the tone was heard, and when it stopped at the sink.
  const std::vector<stream_analysis::span> heard = stream_analysis::sounds(stream);
  ASSERT_FALSE(heard.empty()) << "nothing reached the sink before the kill";
  const double heard_until =
      server->recording_clock().seconds_of(static_cast<double>(heard.front().last));
  ASSERT_GT(heard_until, 0);
  const double due = heard_until + tone[0].seconds() - heard.front().seconds();
  RecordProperty("end_against_due_ms", std::to_string((ended - due) * 1000));
  EXPECT_LE(std::fabs(ended - due), rounds::most_end_seconds)
      << "ended " << (ended - due) * 1000 << " ms from where the tone would have ended ("
      << heard.front().seconds() << " s of it heard)\n"
      << output;
}

INSTANTIATE_TEST_SUITE_P(Servers, KilledServer, routes, route_name);

// Ten runs of a 3 s tone started at once on one PulseAudio: every one plays
// (nothing on standard error), as ten of paplay do.
TEST(TenAtOnce, EveryRunPlays) {
  START_SERVER(server, server_kind::pulseaudio);
  trial_file::builder file;
  file.tone(3, 440);
  const rounds::expected_stream expected = rounds::expect(file, server->folder());
  ASSERT_FALSE(expected.wav.empty());
  constexpr int runs = 10;
  const auto at_once = [&](const std::vector<std::string>& words,
                           const sound_servers::environment& variables) {
    std::vector<sound_servers::run_result> results(runs);
    {
      std::vector<std::jthread> each;
      for (int i = 0; i < runs; ++i) {
        each.emplace_back([&, i] {
          results[static_cast<std::size_t>(i)] = sound_servers::run_command(
              words, variables, server->folder(), file.seconds() + hang_margin_seconds);
        });
      }
    }
    return results;
  };
  std::string reference_failures;
  for (const sound_servers::run_result& each :
       at_once({"paplay", expected.wav}, server->client_environment())) {
    if (each.exit_code != 0) {
      reference_failures += "\nexit " + std::to_string(each.exit_code) + ": " + each.errors;
    }
  }
  if (!reference_failures.empty()) {
    GTEST_SKIP() << "paplay did not play ten at once either:" << reference_failures;
  }
  const std::vector<sound_servers::run_result> results =
      at_once({binary_under_test(), expected.path}, server->program_environment());
  int silent = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1));
    EXPECT_TRUE(results[i].ended);
    EXPECT_EQ(results[i].exit_code, 0);
    EXPECT_EQ(results[i].output, file.report());
    EXPECT_EQ(results[i].errors, "");
    silent += results[i].errors.empty() ? 0 : 1;
  }
  RecordProperty("runs_not_playing", silent);
}

class FirstRun : public ::testing::TestWithParam<server_kind> {};

// The first run on a server just started: the first sound's line waits for
// the sound however long the server takes to start taking samples, and so
// does every line after it.
TEST_P(FirstRun, FirstLineWaitsForItsSound) {
  START_SERVER(server, GetParam());
  trial_file::builder file;
  file.tone(1, 440).silence(0.5).tone(1, 660);
  const rounds::expected_stream expected = rounds::expect(file, server->folder());
  ASSERT_EQ(expected.sounds.size(), 2U);
  const rounds::take program =
      rounds::play_round(*server, binary_under_test(), file, expected, {}, {}, false).program;
  RecordProperty("listing", listing_skew::describe(program.listing));
  ASSERT_FALSE(program.listing.skews_seconds.empty()) << rounds::figures(program, expected);
  EXPECT_LE(std::fabs(program.listing.skews_seconds.front()), rounds::most_listing_median_seconds)
      << "the first line " << program.listing.skews_seconds.front() * 1000 << " ms from its sound; "
      << rounds::figures(program, expected);
  EXPECT_EQ(rounds::joined(rounds::listing_faults(program, most_spread_seconds(GetParam()))), "");
  EXPECT_EQ(rounds::joined(rounds::end_faults(program)), "");
}

INSTANTIATE_TEST_SUITE_P(Servers, FirstRun, routes, route_name);

// What a route holds of the stream once handed out, which a key cannot
// take back: on SDL's PipeWire driver the 50 ms period being played, one
// more queued and a quantum of the graph (1024 frames at the 40 ms asked);
// elsewhere the 60 ms asked of a PulseAudio server.
double device_delay_seconds(server_kind kind) {
  return kind == server_kind::pipewire ? 2 * 0.050 + 1024.0 / 48000 : 0.060;
}

class KeyCut : public ::testing::TestWithParam<server_kind> {};

// A key pressed 1 s into a heard 4 s silence, on a terminal: the next sound
// reaches the sink within the device's delay and 30 ms of the key.
TEST_P(KeyCut, NextSoundFollowsTheKey) {
  START_SERVER(server, GetParam());
  trial_file::builder file;
  file.tone(1, 440).silence(4).tone(1, 660);
  const std::string path = server->folder() + "/trial.voc";
  ASSERT_TRUE(file.write(path));
  ASSERT_EQ(server->start_recording(), "");
  testing_support::terminal_run run;
  ASSERT_TRUE(run.opened());
  ASSERT_TRUE(run.start(on_terminal_words(*server, path)));
  ASSERT_TRUE(run.wait_for("silence")) << run.output();
  const double shown = sound_servers::monotonic_seconds();
  while (sound_servers::monotonic_seconds() < shown + 1.0) {
    run.read_output();
    std::this_thread::sleep_for(5ms);
  }
  const double pressed = sound_servers::monotonic_seconds();
  ASSERT_TRUE(run.type("x"));
  const int code = run.wait_for_end(std::chrono::seconds(10));
  const std::vector<float> stream = server->finish_recording();
  EXPECT_EQ(code, 0) << run.output();
  const std::vector<stream_analysis::span> heard = stream_analysis::sounds(stream);
  ASSERT_EQ(heard.size(), 2U) << run.output();
  const double next = server->recording_clock().seconds_of(static_cast<double>(heard[1].first));
  const double delay = next - pressed;
  RecordProperty("key_to_sound_ms", std::to_string(delay * 1000));
  EXPECT_GE(delay, 0.0) << "the next sound came before the key";
  EXPECT_LE(delay, device_delay_seconds(GetParam()) + 0.030)
      << "the next sound " << delay * 1000 << " ms after the key";
}

INSTANTIATE_TEST_SUITE_P(Servers, KeyCut, routes, route_name);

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
