/*
 * Builds a private sound set-up for a test: it starts server processes inside a scratch folder,
 * records what their null sinks play, and runs a command while timing its output. Start-up is a
 * chain in which a process is started only after the socket or answer it relies on is there, and a
 * step that fails hands back a text while success is an empty string. Clients find the server
 * through environment variables that point into the scratch folder, so they have to be started
 * with the environment made here. A recording is a file written by an outside recorder, with a
 * thread noting how that file grows; ending the recording turns those notes into a timeline of
 * samples. Times come from one monotonic clock, so that moments in a recording and moments in a
 * run can be compared.
 */
#include "tests/servers/sound_servers.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "tests/servers/stream_analysis.h"

namespace sound_servers {
namespace {

using namespace std::chrono_literals;

// Each wait has this limit to itself, so a start-up made of several waits can take several times
// as long.
constexpr auto ready_limit = 10s;

// A stat that fails for whatever reason counts as "not there", which suits the polling loops: they
// look again until their deadline.
bool exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

// A file that cannot be opened reads as empty, because the iterator of a failed stream is already
// at its end.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// On failure file_size returns the largest value of its type, which would look like a huge
// recording; 0 lets callers poll a file that the recorder has not created yet.
std::uintmax_t size_of(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

void write_text(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

// The first newline found is the one that ends the last line, so count + 1 of them are looked for.
// With "a\nb\nc\n" and a count of 1 the search stops at 5, then at 3, and gives "c\n". A text with
// no newline at its end gives one line more. Text with too few newlines comes back whole.
std::string last_lines(const std::string& text, std::size_t count) {
  if (text.empty()) return text;
  std::size_t at = text.size();
  // The check of `at` keeps at - 1 from wrapping round when a newline is the very first character.
  for (std::size_t found = 0; found <= count && at > 0; ++found) {
    at = text.rfind('\n', at - 1);
    if (at == std::string::npos) return text;
  }
  return text.substr(at + 1);
}

// Holds the clients that this class runs for itself as well as the servers, so that a test can
// find out beforehand what is lacking. pw-metadata, which set_graph_setting runs, is asked for
// only with the plain PipeWire kind.
std::vector<std::string> programs_of(server_kind kind) {
  switch (kind) {
    case server_kind::pulseaudio: return {"pulseaudio", "pacat", "parecord", "paplay"};
    case server_kind::pipewire:
      return {"dbus-daemon", "pipewire",  "wireplumber", "pw-cli",
              "wpctl",       "pw-record", "pw-play",     "pw-metadata"};
    case server_kind::pipewire_pulse:
      return {"dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse",
              "pw-cli",      "wpctl",    "pw-record",   "paplay"};
    case server_kind::pipewire_without_sink:
      return {"dbus-daemon", "pipewire", "wireplumber", "pw-cli"};
    case server_kind::none: return {};
  }
  return {};
}

// PulseAudio's start-up script: the local socket and the null sink alone,
// so nothing of the machine's own sound set-up is loaded.
std::string pulseaudio_script() {
  // This module makes the socket that start_pulseaudio waits for. The rate, channel count and
  // format of the sinks below are the same as those given to the keep-alive players and the
  // recorders, so a change has to be made in all of them.
  std::string script = "load-module module-native-protocol-unix\n";
  for (const sink which : {sink::program, sink::reference}) {
    script += std::string("load-module module-null-sink sink_name=") +
              sound_server::sink_name_of(which) + " rate=48000 channels=1 format=float32le\n";
  }
  return script + "set-default-sink " + sound_server::sink_name + "\n";
}

}  // namespace

std::string name_of(server_kind kind) {
  switch (kind) {
    case server_kind::pulseaudio: return "pulse";
    case server_kind::pipewire: return "pipewire";
    case server_kind::pipewire_pulse: return "pipewire-pulse";
    case server_kind::pipewire_without_sink: return "pipewire-no-sink";
    case server_kind::none: return "none";
  }
  return "?";
}

// Compares with name_of's own results, so the names are written down once. A new kind must be
// added to this list by hand, or its name will not be recognised.
std::optional<server_kind> kind_named(const std::string& name) {
  for (const server_kind kind :
       {server_kind::pulseaudio, server_kind::pipewire, server_kind::pipewire_pulse,
        server_kind::pipewire_without_sink, server_kind::none}) {
    if (name_of(kind) == name) return kind;
  }
  return std::nullopt;
}

std::string missing_programs(server_kind kind) {
  std::string missing;
  for (const std::string& program : programs_of(kind)) {
    // The blank goes before every name but the first: with pacat and paplay lacking, the result is
    // "pacat paplay".
    if (find_program(program).empty()) missing += (missing.empty() ? "" : " ") + program;
  }
  return missing;
}

scratch_folder::scratch_folder(const std::string& purpose) {
  // mkdtemp writes the final name over the six X's in place, so the pattern has to be a string
  // that can be changed. If it fails, path_ stays empty, which sound_server::start reports and the
  // destructor takes as nothing to remove.
  std::string pattern =
      (std::filesystem::temp_directory_path() / ("sonolist-" + purpose + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

scratch_folder::~scratch_folder() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

sound_server::sound_server(server_kind kind) : kind_(kind), scratch_("sound-" + name_of(kind)) {
  // These are the folders that client_environment points to, and the one for logs. They must be
  // there before the first process starts, since its log is opened in one of them.
  for (const char* sub : {"/runtime", "/home", "/state", "/config", "/logs"}) {
    std::filesystem::create_directories(folder() + sub);
  }
  ::chmod(runtime().c_str(), 0700);
  // A client that finds no server must not start one of its own.
  write_text(folder() + "/config/pulse/client.conf", "autospawn = no\n");
}

// Built afresh at each call, because its content depends on how far the start-up has come.
environment sound_server::client_environment() const {
  const char* path = std::getenv("PATH");
  environment variables{
      {"PATH", path != nullptr ? path : "/usr/bin:/bin"},
      {"HOME", folder() + "/home"},
      {"XDG_RUNTIME_DIR", runtime()},
      {"XDG_STATE_HOME", folder() + "/state"},
      {"XDG_CONFIG_HOME", folder() + "/config"},
      {"LANG", "C"},
  };
  // The bus address is given only once the bus has made its socket. The bus itself is therefore
  // started without it, and what start_pipewire starts afterwards gets it.
  if (exists(runtime() + "/bus")) {
    variables["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + runtime() + "/bus";
  }
  return variables;
}

environment sound_server::program_environment() const {
  environment variables = client_environment();
  switch (kind_) {
    case server_kind::pulseaudio:
    case server_kind::pipewire_pulse: variables["SDL_AUDIODRIVER"] = "pulseaudio"; break;
    case server_kind::pipewire:
    case server_kind::pipewire_without_sink: variables["SDL_AUDIODRIVER"] = "pipewire"; break;
    // With no server the variable is left out, so SDL chooses a driver for itself.
    case server_kind::none: break;
  }
  return variables;
}

// The reference returned stays valid while further processes are added, because a deque does not
// move its elements when it grows at the end. start_pipewire relies on this, and a vector in its
// place would leave dangling references.
child_process& sound_server::spawn(const std::string& name, const std::vector<std::string>& words) {
  const std::string log = folder() + "/logs/" + name + ".log";
  processes_.emplace_back(
      name, child_process(launch{
                .words = words, .variables = client_environment(), .output = log, .errors = log}));
  return processes_.back().second;
}

std::string sound_server::wait_for_socket(const std::string& path, child_process& owner,
                                          const std::string& name) {
  const auto deadline = std::chrono::steady_clock::now() + ready_limit;
  while (!exists(path)) {
    // Looking at the owner in each round reports a server that died at once, without waiting out
    // the limit.
    if (!owner.running()) return name + " ended before it was ready";
    if (std::chrono::steady_clock::now() > deadline) return name + " not ready: no " + path;
    std::this_thread::sleep_for(10ms);
  }
  // A PipeWire graph that has just started still links and settles its nodes
  // for a while; a run in that time can lose a quantum that no later run
  // loses. The first run waits as the later ones of a trial do.
  if (kind_ != server_kind::pulseaudio && !settled_) {
    std::this_thread::sleep_for(1500ms);
    settled_ = true;
  }
  return "";
}

// Output and errors share one file that each call uses again, so two calls must not overlap. As
// the file lies in the log folder, the last answer also shows up in a failure message. A client
// that takes over 5 s gives -1, which callers treat like any other failure or as a reason to ask
// again.
std::pair<int, std::string> sound_server::ask(const std::vector<std::string>& words) {
  const std::string answer = folder() + "/logs/answer";
  child_process client(launch{
      .words = words, .variables = client_environment(), .output = answer, .errors = answer});
  const std::optional<int> status = client.wait_for(5s);
  if (!status) return {-1, "no answer"};
  return {exit_code_of(*status), contents(answer)};
}

std::string sound_server::start_pulseaudio() {
  const std::string script = folder() + "/server.pa";
  write_text(script, pulseaudio_script());
  // Without -n the machine's own start-up script would be loaded too. Staying in the foreground
  // keeps the process id that stop, stall_server and kill_server act on, and the idle time of -1
  // keeps the server from ending while no client is connected.
  child_process& server =
      spawn("pulseaudio", {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                           "--use-pid-file=no", "--log-target=stderr", "-F", script});
  talked_to_ = "pulseaudio";
  if (std::string failure = wait_for_socket(runtime() + "/pulse/native", server, "pulseaudio");
      !failure.empty()) {
    return failure;
  }
  // A stream of exact zeros keeps each sink running between runs, so the
  // monitor has the start of every sound; it adds nothing to what it records.
  for (const sink which : {sink::program, sink::reference}) {
    const std::string name = sink_name_of(which);
    // Being in the same list as the server and added after it, these players are stopped before it
    // by the reverse walk in stop. Their names differ from talked_to_, so stalling or killing the
    // server leaves them alone.
    processes_.emplace_back(
        "keep-alive-" + name,
        child_process(
            launch{.words = {"pacat", "--playback", "--raw", "--format=float32le", "--rate=48000",
                             "--channels=1", "--latency-msec=20", "--device=" + name},
                   .variables = client_environment(),
                   .input = "/dev/zero",
                   .errors = folder() + "/logs/keep-alive-" + name + ".log"}));
  }
  return "";
}

std::string sound_server::start_pipewire() {
  // WirePlumber ends without a session bus.
  child_process& bus = spawn("dbus-daemon", {"dbus-daemon", "--session", "--nofork",
                                             "--address=unix:path=" + runtime() + "/bus"});
  if (std::string failure = wait_for_socket(runtime() + "/bus", bus, "dbus-daemon");
      !failure.empty()) {
    return failure;
  }
  child_process& pipewire = spawn("pipewire", {"pipewire"});
  talked_to_ = "pipewire";
  if (std::string failure = wait_for_socket(runtime() + "/pipewire-0", pipewire, "pipewire");
      !failure.empty()) {
    return failure;
  }
  child_process& session = spawn("wireplumber", {"wireplumber"});
  // There is no default sink to ask for here, so readiness is judged by WirePlumber appearing in
  // PipeWire's list of clients.
  if (kind_ == server_kind::pipewire_without_sink) {
    const auto deadline = std::chrono::steady_clock::now() + ready_limit;
    while (ask({"pw-cli", "ls", "Client"}).second.find("WirePlumber") == std::string::npos) {
      if (!session.running()) return "wireplumber ended before it was ready";
      if (std::chrono::steady_clock::now() > deadline) return "wireplumber not ready";
      std::this_thread::sleep_for(20ms);
    }
    return "";
  }
  // The program's sink is the default: WirePlumber takes the sink of the
  // highest session priority.
  for (const sink which : {sink::reference, sink::program}) {
    if (std::string failure = make_pipewire_sink(which); !failure.empty()) return failure;
  }
  // Ready once WirePlumber has taken the sink as the default.
  const auto deadline = std::chrono::steady_clock::now() + ready_limit;
  // The reference sink is made first and may be the default for a moment. Its name does not
  // contain sink_name, so the loop goes on until the program's sink has taken over. One question
  // can itself last 5 s, so the wait may run past its deadline by about that much.
  while (ask({"wpctl", "inspect", "@DEFAULT_AUDIO_SINK@"}).second.find(sink_name) ==
         std::string::npos) {
    if (!session.running()) return "wireplumber ended before it was ready";
    if (std::chrono::steady_clock::now() > deadline) return "no default sink";
    std::this_thread::sleep_for(20ms);
  }
  if (kind_ != server_kind::pipewire_pulse) return "";
  // Nothing may ask the PulseAudio server anything before its socket is
  // there: an early client makes it fail ("File exists").
  child_process& pulse = spawn("pipewire-pulse", {"pipewire-pulse"});
  // From here on a stall or a kill hits the PulseAudio server and no longer the PipeWire daemon,
  // since that is what the program is connected to in this kind.
  talked_to_ = "pipewire-pulse";
  return wait_for_socket(runtime() + "/pulse/native", pulse, "pipewire-pulse");
}

std::string sound_server::make_pipewire_sink(sink which) {
  const std::string name = sink_name_of(which);
  // The higher number makes the program's sink win the choice of default, whatever order the two
  // are made in.
  const char* priority = which == sink::program ? "2000" : "1000";
  // The node stays after pw-cli has gone (object.linger).
  const auto [created, said] =
      ask({"pw-cli", "create-node", "adapter",
           "{ factory.name=support.null-audio-sink node.name=" + name +
               " media.class=Audio/Sink object.linger=true audio.rate=48000 audio.channels=1"
               " audio.position=[ MONO ] priority.session=" +
               priority + " priority.driver=" + priority + " }"});
  return created == 0 ? "" : "the null sink " + name + " was not made: " + said;
}

// The kind without a server starts nothing and succeeds at once. After a failure the processes
// already started go on running until stop or the destructor.
std::string sound_server::start() {
  if (folder().empty()) return "no scratch folder";
  std::string failure;
  switch (kind_) {
    case server_kind::pulseaudio: failure = start_pulseaudio(); break;
    case server_kind::pipewire:
    case server_kind::pipewire_pulse:
    case server_kind::pipewire_without_sink: failure = start_pipewire(); break;
    case server_kind::none: break;
  }
  return failure.empty() ? "" : failure + "\n" + logs();
}

void sound_server::stop() noexcept {
  // Assigning an empty jthread asks the old thread to stop and joins it, so no watcher is left
  // looking at a file when the recorders and the folder go.
  for (const auto& each : recorders_) {
    each->watch = std::jthread();
    each->process.stop();
  }
  for (auto each = processes_.rbegin(); each != processes_.rend(); ++each) each->second.stop();
  // With the list empty, the call from the destructor after an explicit stop finds no server
  // process to stop again.
  processes_.clear();
}

std::string sound_server::start_recording(sink which) {
  // The recorder lives behind a unique_ptr and keeps its address, so the watching thread below can
  // hold a reference to it.
  recorder& taking = recorder_of(which);
  const std::string name = sink_name_of(which);
  // The last take's file would count as samples that have come in.
  if (!taking.path.empty()) std::filesystem::remove(taking.path);
  if (kind_ == server_kind::pulseaudio) {
    taking.path = folder() + "/recording-" + name + ".f32";
    taking.process = child_process(
        launch{.words = {"parecord", "--raw", "--format=float32le", "--rate=48000", "--channels=1",
                         "--latency-msec=20", "--device=" + name + ".monitor", taking.path},
               .variables = client_environment(),
               .errors = folder() + "/logs/recorder-" + name + ".log"});
  } else {
    // pw-record takes the sink's whole output this way; parecord through
    // pipewire-pulse lost up to 1.5 s of 5.
    taking.path = folder() + "/recording-" + name + ".wav";
    taking.process = child_process(
        launch{.words = {"pw-record", "--target", name, "-P", "{ stream.capture.sink=true }",
                         "--format", "f32", "--rate", "48000", "--channels", "1", taking.path},
               .variables = client_environment(),
               .errors = folder() + "/logs/recorder-" + name + ".log"});
  }
  {
    const std::lock_guard hold(taking.sizes_lock);
    taking.sizes.clear();
  }
  // Only changes of size are kept, each with the time of the look that first saw it. Looks at
  // 1.000, 1.002 and 1.004 s that find 0, 0 and 8192 bytes leave {1.000, 0} and {1.004, 8192}.
  taking.watch = std::jthread([&taking](const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      const double now = monotonic_seconds();
      const std::uintmax_t size = size_of(taking.path);
      {
        const std::lock_guard hold(taking.sizes_lock);
        if (taking.sizes.empty() || taking.sizes.back().second != size) {
          taking.sizes.emplace_back(now, size);
        }
      }
      std::this_thread::sleep_for(2ms);
    }
  });
  // Ready once 0.1 s of samples has come in.
  const auto deadline = std::chrono::steady_clock::now() + ready_limit;
  // 4800 samples of 4 bytes are 0.1 s at 48 kHz; the 100 bytes on top leave room for a WAV header,
  // which makes 19300 bytes in all. A header alone can thus never count as sound.
  while (size_of(taking.path) < 100 + 4800 * sizeof(float)) {
    if (!taking.process.running()) return "the recorder ended\n" + logs();
    if (std::chrono::steady_clock::now() > deadline) {
      return "the recorder records nothing\n" + logs();
    }
    std::this_thread::sleep_for(10ms);
  }
  return "";
}

std::vector<float> sound_server::finish_recording(sink which) {
  recorder& taking = recorder_of(which);
  // What the server still holds, and the recorder's own buffer.
  std::this_thread::sleep_for(500ms);
  // An interrupt lets the recorder end in its own way and finish its file. The watch is ended only
  // afterwards, so growth of the file during the shutdown is still timed.
  taking.process.stop(3s, SIGINT);
  taking.watch = std::jthread();
  std::vector<float> samples = stream_analysis::read_samples(taking.path);
  // What comes before the samples (a WAV file's header) is in every size.
  const std::uintmax_t size = size_of(taking.path);
  // Whatever the file holds beyond its samples is taken as header: 192044 bytes with 48000 samples
  // read give 44. Raw recordings give 0.
  const std::uintmax_t header =
      size > samples.size() * sizeof(float) ? size - samples.size() * sizeof(float) : 0;
  taking.clock = listing_skew::recording_clock();
  const std::lock_guard hold(taking.sizes_lock);
  for (const auto& [seconds, bytes] : taking.sizes) {
    // Sizes from before the header was complete are left out, as the subtraction would wrap round.
    // With a header of 44, a look that saw 19244 bytes becomes 4800 samples.
    if (bytes >= header) {
      taking.clock.add(seconds, static_cast<std::size_t>((bytes - header) / sizeof(float)));
    }
  }
  return samples;
}

// Filled by finish_recording; until that has run, this is still the timeline of the take before,
// or an empty one.
const listing_skew::recording_clock& sound_server::recording_clock(sink which) const {
  return recorder_of(which).clock;
}

std::size_t sound_server::recorded_samples(sink which) const {
  // pw-record's WAV header is 44 bytes or so; a sample more or less does not matter.
  return static_cast<std::size_t>(size_of(recorder_of(which).path) / sizeof(float));
}

// Blocks the caller for the whole stall, so a stall in the middle of a run belongs in the `during`
// function of run_command, which has its own thread.
void sound_server::stall_server(double seconds) {
  for (auto& [name, process] : processes_) {
    if (name != talked_to_) continue;
    ::kill(process.pid(), SIGSTOP);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    ::kill(process.pid(), SIGCONT);
  }
}

std::string sound_server::set_graph_setting(const std::string& key, const std::string& value) {
  const auto [status, said] = ask({"pw-metadata", "-n", "settings", "0", key, value});
  if (status != 0) return "pw-metadata " + key + " " + value + ": " + said;
  // The graph takes a new quantum or rate at its next cycles.
  std::this_thread::sleep_for(300ms);
  return "";
}

void sound_server::kill_server() {
  for (auto& [name, process] : processes_) {
    // The entry stays in the list after the kill, so stop still comes to it later.
    if (name == talked_to_) process.kill_now();
  }
}

std::string sound_server::logs() const {
  std::string text;
  // The order of the logs is whatever the directory gives, which is why each part starts with its
  // file's name.
  for (const auto& entry : std::filesystem::directory_iterator(folder() + "/logs")) {
    text += "--- " + entry.path().filename().string() + "\n" +
            last_lines(contents(entry.path().string()), 8);
  }
  return text;
}

run_result run_program(const std::string& binary, const std::string& file,
                       const environment& variables, const std::string& folder, double limit,
                       double at, const std::function<void(pid_t)>& during) {
  return run_command({binary, file}, variables, folder, limit, at, during);
}

// Reads the output on the calling thread until it closes or the limit passes, then gives the
// program what is left of the limit to end, and kills it if it has not. The standard error is read
// from its file only after that, when the program can add nothing more.
run_result run_command(const std::vector<std::string>& words, const environment& variables,
                       const std::string& folder, double limit, double at,
                       const std::function<void(pid_t)>& during) {
  run_result result;
  // Runs may go at the same time: each has a file of its own.
  static std::atomic<int> runs{0};
  const std::string errors = folder + "/run-" + std::to_string(++runs) + ".err";
  result.started_at = monotonic_seconds();
  child_process program(launch{.words = words,
                               .variables = variables,
                               .output = testing_support::stream::pipe(),
                               .errors = errors});
  std::jthread meanwhile;
  if (during) {
    // The thread uses `result`, `at` and `during` by reference, so it has to be joined before this
    // function returns. The pid is copied, which leaves the thread independent of the process
    // object.
    meanwhile = std::jthread([&, pid = program.pid()](const std::stop_token& stop) {
      const double due = result.started_at + at;
      while (!stop.stop_requested() && monotonic_seconds() < due) std::this_thread::sleep_for(1ms);
      if (!stop.stop_requested()) during(pid);
    });
  }
  // The output until the program closes it, or the limit.
  const double deadline = result.started_at + limit;
  const int output = program.pipe_end();
  char buffer[4096];
  bool open = output >= 0;
  while (open && monotonic_seconds() < deadline) {
    pollfd ready{.fd = output, .events = POLLIN, .revents = 0};
    // The 20 ms limit brings the loop back to its deadline check even when the program is silent;
    // an interrupted poll is simply tried again.
    if (::poll(&ready, 1, 20) <= 0) continue;
    const ssize_t count = ::read(output, buffer, sizeof buffer);
    const double now = monotonic_seconds();
    if (count <= 0) {
      open = false;
      break;
    }
    // The time is taken right after the read, so a piece is stamped with its arrival here and not
    // with the moment the program wrote it.
    result.output_pieces.emplace_back(now, std::string(buffer, static_cast<std::size_t>(count)));
    result.output.append(buffer, static_cast<std::size_t>(count));
  }
  // A program may close its output and go on running. If that happens 4.2 s into a limit of 5 s,
  // it has 800 ms left; past the deadline the value is held at 0.
  const double left = std::max(0.0, deadline - monotonic_seconds());
  std::optional<int> status =
      program.wait_for(std::chrono::milliseconds(static_cast<std::int64_t>(left * 1000)));
  result.ended = status.has_value();
  if (!status) status = program.kill_now();
  result.ended_at = monotonic_seconds();
  result.seconds = result.ended_at - result.started_at;
  // A `during` still waiting for its moment is not run after the end.
  if (meanwhile.joinable()) meanwhile.request_stop();
  // Joins the thread, so a `during` already under way is waited for. The end time was taken before
  // this, and the wait does not count towards the run's seconds.
  meanwhile = std::jthread();
  result.exit_code = exit_code_of(*status);
  result.errors = contents(errors);
  return result;
}

// The steady clock does not jump when the system's time is set, so differences between two values
// hold. The values mean nothing as a time of day.
double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace {

int spin() {
  // Volatile makes each step an access that the compiler must keep; a plain counter that nobody
  // reads could be optimised away along with the load on the core.
  volatile std::uint64_t count = 0;
  for (;;) count = count + 1;
}

}  // namespace

busy_cores::busy_cores(int count) {
  // One child process for each core to be kept busy; a count of zero or less starts none.
  for (int i = 0; i < count; ++i) loops_.push_back(child_process::run_in_child(spin));
}

}  // namespace sound_servers
