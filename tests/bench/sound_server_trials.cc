// Trials of the real program against private sound servers, each run beside
// the reference player on the same server at the same time (each on a null
// sink of its own), every take recorded and measured against
// sonolist-render's stream of the same file. Run by hand for the figures of the sound path; not
// part of ctest.
//
//   build/release/tests/bench/sound_server_trials --server=pulse|pipewire|pipewire-pulse|all
//       [--runs=N] [--file=mixed|tone|stall|silence|clicks] [--seconds=S] [--sounds=N]
//       [--hz=F] [--busy=CORES] [--condition=idle|busy|both] [--stall] [--no-reference]
//       [--one-after-the-other] [--binary=PATH] [--quantum=FRAMES] [--rate=HZ]
//       [--set=NAME=VALUE]... [--keep=FOLDER]
//
// The five-minute trial of every server, idle and with every core busy:
//   sound_server_trials --server=all --file=mixed --condition=both --runs=1
//
// --file: N sounds and silences at 8000, 11111 and 22222 samples a second
// filling S seconds (105 in 300 s unless told), a tone of S seconds at F Hz
// (5 s at 440 Hz unless told), the stall
// file (a 6 s tone, a 1 s silence, a 2 s tone), the silence file (a 1 s
// tone, a 0.5 s silence, a 1 s tone), or a 4 s flat sound with clicks at 0,
// 1 and 3 s. --stall stops the server for 1.5 s, 2 s into each
// take. --busy starts that many processes that each spin a core at normal
// priority for the whole trial; --condition=busy one a core, --condition=both
// every server idle and then busy. --quantum and --rate force the PipeWire
// graph's quantum and rate (clock.force-quantum, clock.force-rate) before
// the runs; --set adds a variable to the program's environment; --keep
// writes every take's recording there as a WAV file. Per take it
// prints the damaged and paused milliseconds by the samples, the gap errors,
// the losses by the alignment, the listing's skew against the sound at the
// sink and the run's end against its last sound, the exit code and what the
// player said on standard error; at the end, one summary line per player.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/servers/rounds.h"
#include "tests/servers/sound_servers.h"
#include "tests/servers/stream_analysis.h"
#include "tests/servers/trial_file.h"

namespace {

using rounds::player;
using sound_servers::server_kind;

struct options {
  std::vector<server_kind> servers;
  int runs = 3;
  std::string file = "tone";
  double seconds = 0;  // 0: the file's own
  int sounds = 105;
  std::string condition;  // "", "idle", "busy", "both"
  int busy = 0;
  double hz = 440;
  bool stall = false;
  bool reference = true;
  bool one_after_the_other = false;
  std::string binary = SONOLIST_BINARY;
  std::string keep;  // a folder for every take's recording
  int quantum = 0;   // 0: the graph's own
  int rate = 0;
  sound_servers::environment extra;
};

std::optional<options> parse(int argc, char** argv) {
  options chosen;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const auto value = [&](const std::string& name) -> std::optional<std::string> {
      if (word.rfind(name + "=", 0) != 0) return std::nullopt;
      return word.substr(name.size() + 1);
    };
    if (auto server = value("--server")) {
      if (*server == "all") {
        chosen.servers = {server_kind::pulseaudio, server_kind::pipewire,
                          server_kind::pipewire_pulse};
      } else if (auto kind = sound_servers::kind_named(*server);
                 kind && *kind != server_kind::none &&
                 *kind != server_kind::pipewire_without_sink) {
        chosen.servers.push_back(*kind);
      } else {
        std::cerr << "unknown server: " << *server << "\n";
        return std::nullopt;
      }
    } else if (auto runs = value("--runs")) {
      chosen.runs = std::atoi(runs->c_str());
    } else if (auto file = value("--file")) {
      chosen.file = *file;
    } else if (auto seconds = value("--seconds")) {
      chosen.seconds = std::atof(seconds->c_str());
    } else if (auto sounds = value("--sounds")) {
      chosen.sounds = std::atoi(sounds->c_str());
    } else if (auto condition = value("--condition")) {
      chosen.condition = *condition;
    } else if (auto busy = value("--busy")) {
      chosen.busy = std::atoi(busy->c_str());
    } else if (auto hz = value("--hz")) {
      chosen.hz = std::atof(hz->c_str());
    } else if (word == "--stall") {
      chosen.stall = true;
    } else if (word == "--no-reference") {
      chosen.reference = false;
    } else if (word == "--one-after-the-other") {
      chosen.one_after_the_other = true;
    } else if (auto quantum = value("--quantum")) {
      chosen.quantum = std::atoi(quantum->c_str());
    } else if (auto rate = value("--rate")) {
      chosen.rate = std::atoi(rate->c_str());
    } else if (auto setting = value("--set"); setting && setting->find('=') != std::string::npos) {
      const std::size_t equals = setting->find('=');
      chosen.extra[setting->substr(0, equals)] = setting->substr(equals + 1);
    } else if (auto keep = value("--keep")) {
      chosen.keep = *keep;
    } else if (auto binary = value("--binary")) {
      chosen.binary = *binary;
    } else {
      std::cerr << "unknown option: " << word << "\n";
      return std::nullopt;
    }
  }
  if (chosen.servers.empty()) chosen.servers = {server_kind::pulseaudio};
  if (chosen.seconds == 0) chosen.seconds = chosen.file == "mixed" ? 300 : 5;
  if (chosen.runs < 1 || chosen.seconds < 0.1 || chosen.busy < 0 || chosen.sounds < 1) {
    return std::nullopt;
  }
  if (chosen.file != "tone" && chosen.file != "stall" && chosen.file != "silence" &&
      chosen.file != "clicks" && chosen.file != "mixed") {
    return std::nullopt;
  }
  if (!chosen.condition.empty() && chosen.condition != "idle" && chosen.condition != "busy" &&
      chosen.condition != "both") {
    return std::nullopt;
  }
  return chosen;
}

trial_file::builder file_of(const options& chosen) {
  trial_file::builder file;
  if (chosen.file == "stall") {
    file.tone(6, 440).silence(1).tone(2, 1000);
  } else if (chosen.file == "silence") {
    file.tone(1, 440).silence(0.5).tone(1, 440);
  } else if (chosen.file == "clicks") {
    file.clicks(4, {0, 1, 3});
  } else if (chosen.file == "mixed") {
    file = trial_file::mixed(chosen.sounds, chosen.seconds);
  } else {
    file.tone(chosen.seconds, chosen.hz);
  }
  return file;
}

// What one player's takes came to.
struct tally {
  int takes = 0;
  int failed = 0;  // takes that fail a tolerance
  std::size_t losses = 0;
  double lost_ms = 0;
  double worst_length_error = 0;
  double worst_pitch_error = 0;
  double worst_gap_error = 0;
  float worst_end_step = 0;
  int noted = 0;  // takes with something on standard error
  double damaged_ms = 0;
  double paused_ms = 0;
  std::size_t gap_errors = 0;
  double worst_listing_median = 0;
  double worst_listing_spread = 0;
  double worst_end = 0;
  int listed = 0;  // takes with a listing measured

  void add(const rounds::take& taken, const rounds::expected_stream& expected, bool failing) {
    ++takes;
    failed += failing ? 1 : 0;
    damaged_ms += taken.exact.damaged_milliseconds();
    paused_ms += taken.exact.paused_milliseconds();
    gap_errors += rounds::gap_errors(taken, expected);
    if (!taken.listing.skews_seconds.empty()) {
      ++listed;
      if (std::fabs(taken.listing.median_seconds) > std::fabs(worst_listing_median)) {
        worst_listing_median = taken.listing.median_seconds;
      }
      worst_listing_spread = std::max(worst_listing_spread, taken.listing.spread_seconds);
    }
    if (std::isfinite(taken.listing.end_seconds) &&
        std::fabs(taken.listing.end_seconds) > std::fabs(worst_end)) {
      worst_end = taken.listing.end_seconds;
    }
    losses += taken.found.loss_count();
    lost_ms += taken.found.against_reference.lost_milliseconds();
    const double length = rounds::worst_length_error(taken, expected);
    if (std::fabs(length) > std::fabs(worst_length_error)) worst_length_error = length;
    const double pitch = rounds::worst_pitch_error(taken, expected);
    if (std::fabs(pitch) > std::fabs(worst_pitch_error)) worst_pitch_error = pitch;
    const double gap = rounds::worst_gap_error(taken, expected);
    if (std::fabs(gap) > std::fabs(worst_gap_error)) worst_gap_error = gap;
    worst_end_step = std::max(worst_end_step, taken.found.end_step);
    noted += taken.run.errors.empty() ? 0 : 1;
  }

  void print(const std::string& name) const {
    std::printf(
        "  %-8s %d takes, %d failing; %zu losses, %.1f ms in all; worst length error %+.2f ms, "
        "worst pitch error %+.3f%%, worst gap error %+.2f ms, worst end step %.1f dBFS; %d with "
        "notes\n",
        name.c_str(), takes, failed, losses, lost_ms, worst_length_error * 1000,
        worst_pitch_error * 100, worst_gap_error * 1000, stream_analysis::decibels(worst_end_step),
        noted);
    std::printf("  %-8s runs %d; damaged %.1f ms, paused %.1f ms; %zu gap errors; ", name.c_str(),
                takes, damaged_ms, paused_ms, gap_errors);
    if (listed > 0) {
      std::printf("listing worst median %+.1f ms, worst spread %.1f ms; ",
                  worst_listing_median * 1000, worst_listing_spread * 1000);
    }
    std::printf("worst end %+.0f ms; %d with notes\n", worst_end * 1000, noted);
  }
};

void report_take(int round, const std::string& name, const rounds::take& taken,
                 const rounds::expected_stream& expected, const std::vector<std::string>& faults) {
  std::printf("  round %d %-8s exit %d, %.3f s wall; %s\n", round, name.c_str(),
              taken.run.exit_code, taken.run.seconds, rounds::figures(taken, expected).c_str());
  if (!faults.empty()) std::printf("    fails: %s\n", rounds::joined(faults).c_str());
  if (!taken.run.errors.empty()) std::printf("    stderr: %s", taken.run.errors.c_str());
  if (!taken.run.errors.empty() && taken.run.errors.back() != '\n') std::printf("\n");
}

int trial(const options& chosen, server_kind kind, const trial_file::builder& file, int busy) {
  std::printf("%s: %d round(s) of the %s file (%.1f s)%s%s\n", sound_servers::name_of(kind).c_str(),
              chosen.runs, chosen.file.c_str(), file.seconds(),
              chosen.stall ? ", a 1.5 s stall 2 s in" : "",
              busy > 0 ? (", " + std::to_string(busy) + " busy cores").c_str() : ", idle");
  if (const std::string missing = sound_servers::missing_programs(kind); !missing.empty()) {
    std::printf("  skipped: missing %s\n", missing.c_str());
    return 0;
  }
  sound_servers::sound_server server(kind);
  if (const std::string failure = server.start(); !failure.empty()) {
    std::printf("  the server did not start: %s\n", failure.c_str());
    return 1;
  }
  if (kind != server_kind::pulseaudio && (chosen.rate > 0 || chosen.quantum > 0)) {
    for (const auto& [key, setting] :
         {std::pair{"clock.force-rate", chosen.rate}, {"clock.force-quantum", chosen.quantum}}) {
      if (setting == 0) continue;
      if (const std::string failure = server.set_graph_setting(key, std::to_string(setting));
          !failure.empty()) {
        std::printf("  %s\n", failure.c_str());
        return 1;
      }
    }
    std::printf("  graph forced to quantum %d, rate %d (0: its own)\n", chosen.quantum,
                chosen.rate);
  }
  const rounds::expected_stream expected = rounds::expect(file, server.folder());
  if (expected.sounds.empty() || expected.wav.empty()) return 1;
  const rounds::stall stopped =
      chosen.stall ? rounds::stall{.at = 2, .seconds = 1.5} : rounds::stall{};
  const auto faults = [&](const rounds::take& taken) {
    return chosen.stall ? rounds::stall_faults(taken, file, expected)
                        : rounds::faults_of(taken, file, expected);
  };
  tally program;
  tally reference;
  for (int round = 1; round <= chosen.runs; ++round) {
    const rounds::round_takes played =
        rounds::play_round(server, chosen.binary, file, expected, stopped, chosen.extra,
                           chosen.reference, !chosen.one_after_the_other);
    std::vector<player> order = {player::program};
    if (chosen.reference) order.push_back(player::reference);
    for (const player who : order) {
      const rounds::take& taken = who == player::program ? played.program : played.reference;
      const std::vector<std::string> failing = faults(taken);
      if (!chosen.keep.empty()) {
        stream_analysis::write_wav(chosen.keep + "/" + sound_servers::name_of(kind) + "-" +
                                       std::to_string(round) + "-" + rounds::name_of(who, kind) +
                                       ".wav",
                                   taken.stream);
      }
      report_take(round, rounds::name_of(who, kind), taken, expected, failing);
      (who == player::program ? program : reference).add(taken, expected, !failing.empty());
      std::fflush(stdout);
    }
  }
  program.print("sonolist");
  if (chosen.reference) reference.print(rounds::name_of(player::reference, kind));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<options> chosen = parse(argc, argv);
  if (!chosen) {
    std::cerr << "usage: sound_server_trials [--server=pulse|pipewire|pipewire-pulse|all]"
                 " [--runs=N] [--file=mixed|tone|stall|silence|clicks] [--seconds=S] [--sounds=N]"
                 " [--hz=F] [--busy=CORES] [--condition=idle|busy|both]"
                 " [--stall] [--no-reference] [--one-after-the-other] [--binary=PATH]"
                 " [--quantum=FRAMES] [--rate=HZ]"
                 " [--set=NAME=VALUE]... [--keep=FOLDER]\n";
    return 2;
  }
  const trial_file::builder file = file_of(*chosen);
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  std::vector<int> conditions = {chosen->busy};  // busy loops per condition
  if (chosen->condition == "busy") conditions = {cores};
  if (chosen->condition == "both") conditions = {0, cores};
  int status = 0;
  for (const int loops : conditions) {
    for (const server_kind kind : chosen->servers) {
      std::unique_ptr<sound_servers::busy_cores> busy;
      if (loops > 0) busy = std::make_unique<sound_servers::busy_cores>(loops);
      status |= trial(*chosen, kind, file, loops);
    }
  }
  return status;
}
