// Private sound servers for the checks of what reaches a sink: PulseAudio,
// PipeWire with WirePlumber (and its PulseAudio server, or without any
// sink), or no server at all, each in runtime, home, state and settings
// folders of its own, with a null sink of 48 kHz mono float32 and a recorder
// of everything that sink plays. Everything started is stopped by its
// process id when the server object goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/servers/listing_skew.h"
#include "tests/support/child_process.h"

namespace sound_servers {

using testing_support::child_process;
using testing_support::environment;
using testing_support::exit_code_of;
using testing_support::find_program;
using testing_support::launch;

enum class server_kind {
  pulseaudio,             // PulseAudio; the program through SDL's pulseaudio driver
  pipewire,               // PipeWire; the program through SDL's own PipeWire driver
  pipewire_pulse,         // PipeWire; the program through its PulseAudio server
  pipewire_without_sink,  // PipeWire and WirePlumber with no sink at all
  none,                   // an empty runtime folder
};

// "pulse", "pipewire", "pipewire-pulse", "pipewire-no-sink", "none".
std::string name_of(server_kind kind);
std::optional<server_kind> kind_named(const std::string& name);

// The programs that `kind` needs and PATH lacks, separated by blanks; "" when
// all are there.
std::string missing_programs(server_kind kind);

// A fresh folder, mode 0700, removed with everything in it at the end.
class scratch_folder {
 public:
  explicit scratch_folder(const std::string& purpose);
  ~scratch_folder();
  scratch_folder(const scratch_folder&) = delete;
  scratch_folder& operator=(const scratch_folder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The two null sinks of a server: the program plays to the default one, the
// reference player to the other, so that both can play in the same round at
// the same time, each recorded on its own.
enum class sink { program, reference };

class sound_server {
 public:
  static constexpr const char* sink_name = "sonolist_trial";
  static constexpr const char* reference_sink_name = "sonolist_reference";
  static const char* sink_name_of(sink which) {
    return which == sink::program ? sink_name : reference_sink_name;
  }

  explicit sound_server(server_kind kind);
  ~sound_server() { stop(); }
  sound_server(const sound_server&) = delete;
  sound_server& operator=(const sound_server&) = delete;

  // Starts the server's processes in order and waits until each is ready
  // (at most a few seconds each). "" when it is ready, else what failed and
  // the end of the logs.
  std::string start();
  // Stops everything started, in the reverse order.
  void stop() noexcept;

  server_kind kind() const { return kind_; }
  // A folder of the test's own for files and logs, removed at the end.
  const std::string& folder() const { return scratch_.path(); }
  // For every client: the private runtime, home, state and settings
  // folders, the session bus where there is one, PATH.
  environment client_environment() const;
  // For the program: the client's, and SDL's driver for this kind.
  environment program_environment() const;

  // Starts recording the sink and waits until samples arrive; "" when that
  // worked.
  std::string start_recording(sink which = sink::program);
  // Lets the sink's last samples arrive, stops the recorder, and gives what
  // it recorded.
  std::vector<float> finish_recording(sink which = sink::program);
  // The last recording's timeline on the monotonic clock, from its size
  // looked at every 2 ms while it ran.
  const listing_skew::recording_clock& recording_clock(sink which = sink::program) const;

  // How many samples the recorder has written so far.
  std::size_t recorded_samples(sink which = sink::program) const;

  // SIGKILL to the server the program talks to, as in a crash.
  void kill_server();
  // SIGSTOP to the server the program talks to, and SIGCONT `seconds` later.
  void stall_server(double seconds);
  // A PipeWire graph setting at run time (`pw-metadata -n settings 0 key
  // value`), such as clock.force-quantum; "" when it was taken.
  std::string set_graph_setting(const std::string& key, const std::string& value);

  // The last lines of each log, for a failure message.
  std::string logs() const;

 private:
  // A recorder of one sink's monitor, and the moments its file was looked at.
  struct recorder {
    child_process process;
    std::string path;
    std::mutex sizes_lock;
    std::vector<std::pair<double, std::uintmax_t>> sizes;  // {seconds, bytes}
    std::jthread watch;
    listing_skew::recording_clock clock;
  };

  std::string start_pulseaudio();
  std::string start_pipewire();
  std::string make_pipewire_sink(sink which);
  // Starts one of the server's processes, its output in a log of its own.
  child_process& spawn(const std::string& name, const std::vector<std::string>& words);
  std::string wait_for_socket(const std::string& path, child_process& owner,
                              const std::string& name);
  // Runs a client to its end (at most a few seconds): its exit code and output.
  std::pair<int, std::string> ask(const std::vector<std::string>& words);
  std::string runtime() const { return folder() + "/runtime"; }
  recorder& recorder_of(sink which) const { return *recorders_[which == sink::program ? 0 : 1]; }

  server_kind kind_;
  scratch_folder scratch_;
  std::deque<std::pair<std::string, child_process>> processes_;  // in start order
  std::string talked_to_;  // the name of the process the program talks to
  std::unique_ptr<recorder> recorders_[2] = {std::make_unique<recorder>(),
                                             std::make_unique<recorder>()};
  bool settled_ = false;
};

// The monotonic clock in seconds, as the checks time what they see.
double monotonic_seconds();

// How a run of the program went.
struct run_result {
  bool ended = false;  // false: killed at the limit
  int exit_code = -1;  // 128 + the signal for a run ended by one
  std::string output;
  std::string errors;
  double seconds = 0;  // from the start to the end (or the kill)
  // Standard output as it came through its pipe: {monotonic seconds, bytes}.
  std::vector<std::pair<double, std::string>> output_pieces;
  double started_at = 0;  // monotonic seconds
  double ended_at = 0;
};

// Runs `binary file` in `variables`, its standard input /dev/null, its
// standard output read through a pipe as it comes and its errors in a file
// of `folder`; kills it by its pid when it has not ended after `limit`
// seconds. `during`, when given, runs `at` seconds into the run with the
// program's pid, on a thread of its own (the output is read meanwhile).
run_result run_program(const std::string& binary, const std::string& file,
                       const environment& variables, const std::string& folder, double limit,
                       double at = 0, const std::function<void(pid_t)>& during = {});
// The same for any command: its words, the program first.
run_result run_command(const std::vector<std::string>& words, const environment& variables,
                       const std::string& folder, double limit, double at = 0,
                       const std::function<void(pid_t)>& during = {});

// Processes that each keep a core busy (a loop at normal priority) until the
// object goes.
class busy_cores {
 public:
  explicit busy_cores(int count);
  ~busy_cores() = default;

 private:
  std::vector<child_process> loops_;
};

}  // namespace sound_servers
