// Trials of the real program against private sound servers: a tone played
// N times per server, each run's sink recorded and measured. Run by hand to
// tune the device's period and latency; not part of ctest.
//
//   build/release/tests/bench/sound_server_trials --server=pulse|pipewire|pipewire-pulse|all
//       [--runs=N] [--seconds=S] [--busy=CORES] [--hz=F] [--binary=PATH]
//       [--quantum=FRAMES] [--rate=HZ] [--set=NAME=VALUE]...
//
// --busy starts that many processes that each spin a core at normal priority
// for the whole trial. --quantum and --rate force the PipeWire graph's
// quantum and rate (clock.force-quantum, clock.force-rate) before the runs;
// --set adds a variable to the program's environment. Per run it prints the dropouts (count and
// lengths), the stream's length against the reference (the render harness's stream of the same
// file) and the emulated length, the end step, the pitch error, the exit code and what the program
// said on standard error.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/servers/child_process.h"
#include "tests/servers/reference_render.h"
#include "tests/servers/sound_servers.h"
#include "tests/servers/stream_analysis.h"
#include "tests/servers/trial_file.h"

namespace {

using sound_servers::server_kind;

struct options {
  std::vector<server_kind> servers;
  int runs = 3;
  double seconds = 5;
  int busy = 0;
  double hz = 440;
  std::string binary = SONOLIST_BINARY;
  int quantum = 0;  // 0: the graph's own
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
    } else if (auto seconds = value("--seconds")) {
      chosen.seconds = std::atof(seconds->c_str());
    } else if (auto busy = value("--busy")) {
      chosen.busy = std::atoi(busy->c_str());
    } else if (auto hz = value("--hz")) {
      chosen.hz = std::atof(hz->c_str());
    } else if (auto quantum = value("--quantum")) {
      chosen.quantum = std::atoi(quantum->c_str());
    } else if (auto rate = value("--rate")) {
      chosen.rate = std::atoi(rate->c_str());
    } else if (auto setting = value("--set"); setting && setting->find('=') != std::string::npos) {
      const std::size_t equals = setting->find('=');
      chosen.extra[setting->substr(0, equals)] = setting->substr(equals + 1);
    } else if (auto binary = value("--binary")) {
      chosen.binary = *binary;
    } else {
      std::cerr << "unknown option: " << word << "\n";
      return std::nullopt;
    }
  }
  if (chosen.servers.empty()) chosen.servers = {server_kind::pulseaudio};
  if (chosen.runs < 1 || chosen.seconds < 0.1 || chosen.busy < 0) return std::nullopt;
  return chosen;
}

// Sets one of the PipeWire graph's clock settings; false when pw-metadata
// did not take it.
bool force_setting(const sound_servers::sound_server& server, const std::string& key, int value) {
  const std::string log = server.folder() + "/logs/pw-metadata.log";
  sound_servers::child_process setter(sound_servers::launch{
      .words = {"pw-metadata", "-n", "settings", "0", key, std::to_string(value)},
      .variables = server.client_environment(),
      .output = log,
      .errors = log});
  const std::optional<int> status = setter.wait_for(std::chrono::seconds(5));
  return status && sound_servers::exit_code_of(*status) == 0;
}

// One line per run; the figures first, then anything the program said.
void report_run(int number, const sound_servers::run_result& run,
                const stream_analysis::verdict& found, const stream_analysis::verdict& expected,
                const trial_file::builder& file) {
  std::printf("  run %d: exit %d, %.3f s wall; ", number, run.exit_code, run.seconds);
  if (found.sounds.size() != 1) {
    std::printf("%s\n", stream_analysis::describe(found).c_str());
  } else {
    const double length = found.sounds[0].seconds();
    std::printf(
        "%s; length %.4f s (reference %+.2f ms, emulated %.4f s); end step %.1f dBFS; pitch %.2f "
        "Hz (%+.2f%%)\n",
        stream_analysis::describe_losses(found.against_reference).c_str(), length,
        (length - expected.sounds[0].seconds()) * 1000, file.sound_lengths()[0],
        stream_analysis::decibels(found.end_step), found.pitch_hz[0],
        (found.pitch_hz[0] / expected.pitch_hz[0] - 1) * 100);
  }
  if (!run.ended) std::printf("    did not end: killed\n");
  if (!run.errors.empty()) std::printf("    stderr: %s", run.errors.c_str());
}

int trial(const options& chosen, server_kind kind, const trial_file::builder& file,
          const std::vector<float>& reference, const stream_analysis::verdict& expected) {
  std::printf("%s: %d run(s) of a %.1f s tone at %.0f Hz%s\n", sound_servers::name_of(kind).c_str(),
              chosen.runs, file.seconds(), chosen.hz,
              chosen.busy > 0 ? (", " + std::to_string(chosen.busy) + " busy cores").c_str() : "");
  if (const std::string missing = sound_servers::missing_programs(kind); !missing.empty()) {
    std::printf("  skipped: missing %s\n", missing.c_str());
    return 0;
  }
  sound_servers::sound_server server(kind);
  if (const std::string failure = server.start(); !failure.empty()) {
    std::printf("  the server did not start: %s\n", failure.c_str());
    return 1;
  }
  if (kind != server_kind::pulseaudio) {
    if ((chosen.rate > 0 && !force_setting(server, "clock.force-rate", chosen.rate)) ||
        (chosen.quantum > 0 && !force_setting(server, "clock.force-quantum", chosen.quantum))) {
      std::printf("  pw-metadata did not set the graph's clock\n");
      return 1;
    }
    if (chosen.rate > 0 || chosen.quantum > 0) {
      std::printf("  graph forced to quantum %d, rate %d (0: its own)\n", chosen.quantum,
                  chosen.rate);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }
  const std::string path = server.folder() + "/tone.voc";
  if (!file.write(path)) return 1;
  for (int number = 1; number <= chosen.runs; ++number) {
    if (const std::string failure = server.start_recording(); !failure.empty()) {
      std::printf("  run %d: %s\n", number, failure.c_str());
      return 1;
    }
    sound_servers::environment variables = server.program_environment();
    for (const auto& [name, setting] : chosen.extra) variables[name] = setting;
    const sound_servers::run_result run = sound_servers::run_program(
        chosen.binary, path, variables, server.folder(), file.seconds() + 10);
    const std::vector<float> stream = server.finish_recording();
    report_run(number, run, stream_analysis::judge(stream, reference), expected, file);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<options> chosen = parse(argc, argv);
  if (!chosen) {
    std::cerr << "usage: sound_server_trials [--server=pulse|pipewire|pipewire-pulse|all]"
                 " [--runs=N] [--seconds=S] [--busy=CORES] [--hz=F] [--binary=PATH]"
                 " [--quantum=FRAMES] [--rate=HZ] [--set=NAME=VALUE]...\n";
    return 2;
  }
  trial_file::builder file;
  file.tone(chosen->seconds, chosen->hz);
  sound_servers::scratch_folder scratch("trials");
  const std::string reference_path = scratch.path() + "/tone.voc";
  if (!file.write(reference_path)) return 1;
  const std::vector<float> reference = reference_render::rendered(reference_path);
  const stream_analysis::verdict expected = stream_analysis::judge(reference, reference);
  if (expected.sounds.size() != 1) return 1;
  std::printf("reference: %s\n", stream_analysis::describe(expected).c_str());
  std::unique_ptr<sound_servers::busy_cores> busy;
  if (chosen->busy > 0) busy = std::make_unique<sound_servers::busy_cores>(chosen->busy);
  int status = 0;
  for (const server_kind kind : chosen->servers) {
    status |= trial(*chosen, kind, file, reference, expected);
  }
  return status;
}
