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

// The reference stream of a file (sonolist-render's), measured, and as
// the WAV file that the reference player plays.
struct expected_stream {
  std::vector<float> samples;
  std::vector<stream_analysis::span> sounds;
  std::vector<double> pitch_hz;  // per sound; 0 where it holds no tone
  std::string wav;
};

expected_stream expect(const trial_file::builder& file, const std::string& folder,
                       std::string& path) {
  expected_stream expected;
  path = folder + "/trial.voc";
  EXPECT_TRUE(file.write(path));
  expected.samples = reference_render::rendered(path);
  // The render stops once the last step's decay is below -60 dBFS; a player
  // stops on the last sample it is given. The decay goes on to rest here, so
  // that a player's end is not a step, and 0.2 s of silence follow, as a
  // player may leave out the last part of its final period (pw-play does).
  const std::size_t size = expected.samples.size();
  if (size >= 2 && expected.samples[size - 2] != 0.0F) {
    const float ratio =
        std::clamp(expected.samples[size - 1] / expected.samples[size - 2], 0.0F, 0.999F);
    while (std::fabs(expected.samples.back()) > 1e-6F) {
      expected.samples.push_back(expected.samples.back() * ratio);
    }
  }
  expected.samples.resize(expected.samples.size() + 9600, 0.0F);
  expected.sounds = stream_analysis::sounds(expected.samples);
  for (const stream_analysis::span sound : expected.sounds) {
    expected.pitch_hz.push_back(stream_analysis::pitch_hz(expected.samples, sound));
  }
  // A stream that starts on a sound loses its start on PulseAudio's monitor
  // (the sink mixes it into what it had already given out). The program's
  // stream starts at rest; so does the reference player's, 0.2 s before.
  std::vector<float> played(9600, 0.0F);
  played.insert(played.end(), expected.samples.begin(), expected.samples.end());
  expected.wav = folder + "/reference.wav";
  EXPECT_TRUE(stream_analysis::write_wav(expected.wav, played));
  return expected;
}

// Who plays in a take: the program, or the reference player a user already
// has for the same protocol (pw-play for native PipeWire, paplay for the
// PulseAudio protocol), at the program's own server latency.
enum class player { program, reference };
constexpr const char* reference_latency_ms = "60";

std::vector<std::string> words_of(player who, server_kind kind, const std::string& path,
                                  const expected_stream& expected) {
  if (who == player::program) return {SONOLIST_BINARY, path};
  if (kind == server_kind::pipewire) {
    return {"pw-play", std::string("--latency=") + reference_latency_ms + "ms", expected.wav};
  }
  return {"paplay", std::string("--latency-msec=") + reference_latency_ms, expected.wav};
}

// A stall of the server the player talks to, `at` seconds into the run.
struct stall {
  double at = 0;
  double seconds = 0;
};

// One recorded run of one player, measured.
struct take {
  player who = player::program;
  sound_servers::run_result run;
  std::vector<float> stream;
  stream_analysis::verdict found;
  std::size_t resumed_sample = 0;  // where the recording was when a stall ended
};

take record(sound_server& server, player who, const trial_file::builder& file,
            const std::string& path, const expected_stream& expected, stall stopped = {}) {
  take result;
  result.who = who;
  const std::string failure = server.start_recording();
  EXPECT_EQ(failure, "");
  if (!failure.empty()) return result;
  std::function<void(pid_t)> during;
  if (stopped.seconds > 0) {
    during = [&](pid_t) {
      server.stall_server(stopped.seconds);
      std::this_thread::sleep_for(50ms);
      result.resumed_sample = server.recorded_samples();
    };
  }
  result.run = sound_servers::run_command(
      words_of(who, server.kind(), path, expected),
      who == player::program ? server.program_environment() : server.client_environment(),
      server.folder(), file.seconds() + stopped.seconds + hang_margin_seconds, stopped.at, during);
  result.stream = server.finish_recording();
  result.found = stream_analysis::judge(result.stream, expected.samples);
  return result;
}

std::string joined(const std::vector<std::string>& faults) {
  std::string text;
  for (const std::string& fault : faults) text += (text.empty() ? "" : "; ") + fault;
  return text;
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f s", seconds);
  return text;
}

// How the player ended: the program with its report and nothing on
// standard error, the reference player with success.
std::vector<std::string> ending_faults(const take& taken, const trial_file::builder& file) {
  std::vector<std::string> faults;
  if (!taken.run.ended) faults.push_back("killed after " + seconds_text(taken.run.seconds));
  if (taken.run.exit_code != 0) faults.push_back("exit " + std::to_string(taken.run.exit_code));
  if (taken.who == player::program) {
    if (taken.run.output != file.report()) faults.push_back("report: " + taken.run.output);
    if (!taken.run.errors.empty()) faults.push_back("standard error: " + taken.run.errors);
  }
  return faults;
}

double gap_seconds(const std::vector<stream_analysis::span>& sounds, std::size_t after) {
  return static_cast<double>(sounds[after + 1].first - sounds[after].last) /
         stream_analysis::rate_hz;
}

// Everything a take must meet against the reference stream: no loss, the
// sounds with their lengths and pitch, the gaps between them, no click at
// the end, and a clean ending.
std::vector<std::string> faults_of(const take& taken, const trial_file::builder& file,
                                   const expected_stream& expected) {
  std::vector<std::string> faults = ending_faults(taken, file);
  const stream_analysis::verdict& found = taken.found;
  if (found.loss_count() > 0) {
    faults.push_back(stream_analysis::describe_losses(found.against_reference));
  }
  if (found.sounds.size() != expected.sounds.size()) {
    faults.push_back(std::to_string(found.sounds.size()) + " sound(s), not " +
                     std::to_string(expected.sounds.size()));
  } else {
    for (std::size_t i = 0; i < found.sounds.size(); ++i) {
      const std::string which = "sound " + std::to_string(i + 1);
      if (std::fabs(found.sounds[i].seconds() - expected.sounds[i].seconds()) >
          most_length_error_seconds) {
        faults.push_back(which + " lasts " + seconds_text(found.sounds[i].seconds()) + ", not " +
                         seconds_text(expected.sounds[i].seconds()));
      }
      if (expected.pitch_hz[i] > 0 &&
          std::fabs(found.pitch_hz[i] / expected.pitch_hz[i] - 1) > most_pitch_error) {
        faults.push_back(which + " at " + std::to_string(found.pitch_hz[i]) + " Hz, not " +
                         std::to_string(expected.pitch_hz[i]));
      }
      if (i + 1 < found.sounds.size() &&
          std::fabs(gap_seconds(found.sounds, i) - gap_seconds(expected.sounds, i)) >
              most_silence_error_seconds) {
        faults.push_back("the gap after " + which + " lasts " +
                         seconds_text(gap_seconds(found.sounds, i)) + ", not " +
                         seconds_text(gap_seconds(expected.sounds, i)));
      }
    }
  }
  if (found.end_step > most_end_step) {
    faults.push_back("end step " + std::to_string(stream_analysis::decibels(found.end_step)) +
                     " dBFS");
  }
  return faults;
}

using judgement = std::function<std::vector<std::string>(const take&)>;

// Rounds of the program and the reference player, one after the other on
// the same server, the order alternated from round to round. A round is
// clean when the reference player meets every tolerance; the program must
// then meet them too. A machine too busy for the reference player to play
// cleanly in three rounds cannot judge the program: the check skips and
// says what the reference player lost.
void judge_in_rounds(sound_server& server, const trial_file::builder& file, const std::string& path,
                     const expected_stream& expected, const judgement& judge, stall stopped = {}) {
  constexpr int most_rounds = 3;
  std::string reference_faults;
  for (int round = 1; round <= most_rounds; ++round) {
    take program;
    take reference;
    for (const player who : round % 2 == 1 ? std::vector{player::program, player::reference}
                                           : std::vector{player::reference, player::program}) {
      (who == player::program ? program : reference) =
          record(server, who, file, path, expected, stopped);
    }
    const std::vector<std::string> reference_now = judge(reference);
    if (reference_now.empty()) {
      const std::string figures = stream_analysis::describe(program.found);
      ::testing::Test::RecordProperty("figures", figures);
      ::testing::Test::RecordProperty("reference", stream_analysis::describe(reference.found));
      ::testing::Test::RecordProperty("round", round);
      EXPECT_EQ(joined(judge(program)), "")
          << "round " << round << ": " << figures
          << "\nthe reference player: " << stream_analysis::describe(reference.found) << "\n"
          << server.logs();
      return;
    }
    reference_faults += "\nround " + std::to_string(round) + ": " + joined(reference_now);
  }
  GTEST_SKIP() << "no clean round: the reference player did not play cleanly either"
               << reference_faults;
}

class ThroughAServer : public ::testing::TestWithParam<server_kind> {
 protected:
  void check(const trial_file::builder& file) {
    START_SERVER(server, GetParam());
    std::string path;
    const expected_stream expected = expect(file, server->folder(), path);
    ASSERT_FALSE(expected.sounds.empty());
    judge_in_rounds(*server, file, path, expected,
                    [&](const take& taken) { return faults_of(taken, file, expected); });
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
  std::string path;
  const expected_stream expected = expect(file, server->folder(), path);
  ASSERT_EQ(expected.sounds.size(), 2U);
  constexpr stall stopped{.at = 2, .seconds = 1.5};
  constexpr double most_stall_pitch_error = 0.005;
  const auto judge = [&](const take& taken) {
    std::vector<std::string> faults = ending_faults(taken, file);
    const std::vector<float>& stream = taken.stream;
    const std::vector<stream_analysis::span>& sounds = taken.found.sounds;
    if (sounds.size() < 2) {
      faults.push_back(stream_analysis::describe(taken.found));
      return faults;
    }
    const stream_analysis::span last = sounds.back();
    const stream_analysis::span before = sounds[sounds.size() - 2];
    const std::size_t judged_from = taken.resumed_sample + 48000;
    if (judged_from + 4800 > before.last) {
      faults.push_back("no sound from 1 s after the stall to the silence: " +
                       stream_analysis::describe(taken.found));
    } else {
      const double hz = stream_analysis::pitch_hz_over(stream, {judged_from, before.last});
      if (std::fabs(hz / expected.pitch_hz[0] - 1) > most_stall_pitch_error) {
        faults.push_back("after the stall at " + std::to_string(hz) + " Hz, not " +
                         std::to_string(expected.pitch_hz[0]));
      }
    }
    const double hz = stream_analysis::pitch_hz(stream, last);
    if (std::fabs(hz / expected.pitch_hz[1] - 1) > most_stall_pitch_error) {
      faults.push_back("the second tone at " + std::to_string(hz) + " Hz, not " +
                       std::to_string(expected.pitch_hz[1]));
    }
    const double gap = static_cast<double>(last.first - before.last) / stream_analysis::rate_hz;
    if (std::fabs(gap - gap_seconds(expected.sounds, 0)) > most_silence_error_seconds) {
      faults.push_back("the silence lasts " + seconds_text(gap) + ", not " +
                       seconds_text(gap_seconds(expected.sounds, 0)));
    }
    if (taken.who == player::reference) {
      // The reference's rest of the file, from 4 s on (the stall ends 3.5 s in).
      const stream_analysis::comparison rest =
          stream_analysis::compare(stream, expected.samples, 4 * 48000);
      if (!rest.losses.empty()) {
        faults.push_back("after the stall: " + stream_analysis::describe_losses(rest));
      }
    }
    return faults;
  };
  judge_in_rounds(*server, file, path, expected, judge, stopped);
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
  std::string path;
  const expected_stream expected = expect(file, server->folder(), path);
  ASSERT_EQ(expected.sounds.size(), 1U);
  judge_in_rounds(*server, file, path, expected,
                  [&](const take& taken) { return faults_of(taken, file, expected); });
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
  // Prepared before the fork: the child only points its environment there.
  std::vector<std::string> settings;
  for (const auto& [name, value] : server->program_environment()) {
    settings.push_back(name + "=" + value);
  }
  std::vector<char*> variables;
  for (std::string& setting : settings) variables.push_back(setting.data());
  variables.push_back(nullptr);
  std::vector<std::string> words = {SONOLIST_BINARY, path};
  std::vector<char*> argv = {words[0].data(), words[1].data(), nullptr};

  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ::tcgetattr(slave, &before);
    const pid_t leader = ::fork();
    if (leader == 0) {
      environ = variables.data();
      testing_support::lead_session(master, slave, argv.data(), true);
    }
    ASSERT_GT(leader, 0);
    pid_t program = -1;
    EXPECT_TRUE(testing_support::eventually([&] { return (program = child_of(leader)) > 1; }, 5s));
    std::this_thread::sleep_for(300ms);
    std::string output;
    testing_support::read_waiting_output(master, output);
    const auto sent = std::chrono::steady_clock::now();
    if (program > 1) ::kill(program, signal_number);
    int status = 0;
    const bool ended = testing_support::eventually(
        [&] {
          testing_support::read_waiting_output(master, output);
          return ::waitpid(leader, &status, WNOHANG) == leader;
        },
        3s);
    const double milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
    RecordProperty(std::string("ms_to_end_after_") + sigabbrev_np(signal_number),
                   std::to_string(milliseconds));
    if (!ended) {
      if (program > 1) ::kill(program, SIGKILL);
      ::kill(leader, SIGKILL);
      ::waitpid(leader, &status, 0);
    }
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
