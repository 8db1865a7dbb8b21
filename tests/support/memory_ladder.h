// Runs of the real binary with its address space limited (RLIMIT_AS, set in
// the child between fork and exec), over a ladder of limits from 24 MB (or
// the smallest at which the loader starts the program, if that is more) up
// to 64 MB in steps of 64 KB, several at a time, each run classified. With
// little memory a run may give its normal result (with at most one note on
// standard error), play on without sound (and say so in one line on standard
// error), or end in the STORAGE_ERROR report with exit code 5; anything else,
// an abort or another signal above all, is a failure. SDL's disk driver
// stands in for a device, so that SDL really tries to start its audio thread.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/voc_bytes.h"

namespace memory_ladder {

// A sound of 0.1 s (800 samples at 8 kHz) and a marker: every run opens the
// device and reports, and the whole ladder stays within about a minute.
inline voc_bytes::builder ladder_file() {
  voc_bytes::builder file;
  file.header().sound(131, 0, 800).marker(3);
  return file.terminator();
}

struct run_result {
  int exit_code = -1;  // -1: still running at the limit, and killed
  int signal = 0;      // the signal that ended it, or 0
  std::string output;
  std::string errors;
};

enum class kind : std::uint8_t {
  not_started,    // the loader could not map the program or its libraries
  normal,         // the normal output, exit code 0, at most one note on standard error
  no_sound,       // the same, with the one line that says there is no sound
  storage_error,  // the STORAGE_ERROR report, exit code 5
  failure,        // anything else
};

inline const char* name_of(kind which) {
  switch (which) {
    case kind::not_started: return "not started";
    case kind::normal: return "normal";
    case kind::no_sound: return "no sound";
    case kind::storage_error: return "STORAGE_ERROR";
    case kind::failure: return "FAILURE";
  }
  return "?";
}

inline constexpr const char* startup_storage_report =
    "** Unhandled STORAGE_ERROR\r\n   Heap Overflow\r\n"
    "On Line Number 0 In *uninitializable task or main program*\r\n";
inline constexpr const char* storage_heading = "** Unhandled STORAGE_ERROR\r\n   Heap Overflow\r\n";

// One line of the program's own ("sonolist: ..."), or nothing.
inline bool is_at_most_one_note(const std::string& errors) {
  static const std::string start = "sonolist: ";
  return errors.empty() ||
         (errors.compare(0, start.size(), start) == 0 && errors.find('\n') == errors.size() - 1);
}

inline bool is_no_sound_line(const std::string& errors) {
  static const std::string start = "sonolist: no audio device (";
  static const std::string end = "), playing on without sound\n";
  return errors.size() > start.size() + end.size() && errors.compare(0, start.size(), start) == 0 &&
         errors.compare(errors.size() - end.size(), end.size(), end) == 0 &&
         errors.find('\n') == errors.size() - 1;
}

class runner {
 public:
  runner(std::string binary, std::filesystem::path directory)
      : binary_(std::move(binary)), directory_(std::move(directory)) {
    std::filesystem::create_directories(directory_);
    file_ = (directory_ / "ladder.voc").string();
    const voc_bytes::builder content = ladder_file();
    std::ofstream(file_, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.get().data()),
               static_cast<std::streamsize>(content.size()));
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
  }

  // One run with at most `limit_bytes` of address space (0: no limit),
  // standard input from /dev/null, its outputs in files of `slot`'s own;
  // killed after 30 s.
  run_result run(std::uint64_t limit_bytes, int slot = 0) const {
    const std::string output_path = (directory_ / ("output-" + std::to_string(slot))).string();
    const std::string errors_path = (directory_ / ("errors-" + std::to_string(slot))).string();
    testing_support::launch how = testing_support::with_callers_environment({binary_, file_});
    how.input = "/dev/null";
    how.output = output_path;
    how.errors = errors_path;
    // Only async-signal-safe calls: runs of several slots start at once.
    if (limit_bytes > 0) {
      how.before_exec = [limit_bytes] {
        const rlimit limit{limit_bytes, limit_bytes};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
      };
    }
    testing_support::child_process child(how);
    run_result result;
    if (!child.started()) return result;
    const std::optional<int> ended = child.wait_for(std::chrono::seconds(30));
    if (!ended) {
      child.kill_now();
      result.output = read(output_path);
      result.errors = read(errors_path);
      return result;
    }
    const int status = *ended;
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.output = read(output_path);
    result.errors = read(errors_path);
    return result;
  }

  // The run without a limit gives the normal output that the others are
  // compared with.
  bool take_normal_output() {
    const run_result reference = run(0);
    normal_output_ = reference.output;
    return reference.exit_code == 0 && reference.signal == 0 && !normal_output_.empty();
  }

  kind classify(const run_result& result) const {
    // The loader's way of giving up ("error while loading shared libraries",
    // "cannot allocate TLS data structures"); the program never uses 127.
    if (result.signal == 0 && result.exit_code == 127 && result.output.empty()) {
      return kind::not_started;
    }
    if (result.signal != 0) return kind::failure;
    const bool quiet = result.errors.empty();
    const bool said_no_sound = is_no_sound_line(result.errors);
    if (result.exit_code == 0 && result.output == normal_output_) {
      if (said_no_sound) return kind::no_sound;
      if (is_at_most_one_note(result.errors)) return kind::normal;
      return kind::failure;
    }
    if (result.exit_code == 5 && (quiet || said_no_sound) && is_storage_report(result.output)) {
      return kind::storage_error;
    }
    return kind::failure;
  }

  // The smallest limit, in steps of 4 KB, at which the loader starts the
  // program, by bisection between 1 MB and 64 MB.
  std::uint64_t smallest_start() const {
    std::uint64_t low = 1 << 20;  // does not start
    std::uint64_t high = 64 << 20;
    while (high - low > 4096) {
      const std::uint64_t middle = (low + high) / 2 / 4096 * 4096;
      (classify(run(middle)) == kind::not_started ? low : high) = middle;
    }
    return high;
  }

  static constexpr std::uint64_t lowest = std::uint64_t{24} << 20;
  static constexpr std::uint64_t highest = std::uint64_t{64} << 20;
  static constexpr std::uint64_t step = std::uint64_t{64} << 10;

  // Every 64 KB from 24 MB, or from `bottom` when the loader needs more, up
  // to 64 MB. A failure in memory's way shows in a window a few hundred KB
  // wide, so a coarser step can step over it.
  static std::vector<std::uint64_t> limits_from(std::uint64_t bottom) {
    std::vector<std::uint64_t> limits;
    for (std::uint64_t limit = std::max(bottom, lowest); limit < highest; limit += step) {
      limits.push_back(limit);
    }
    limits.push_back(highest);
    return limits;
  }

  // Runs every limit, `parallel` at a time; the results in the limits' order.
  std::vector<run_result> run_all(const std::vector<std::uint64_t>& limits, int parallel) const {
    std::vector<run_result> results(limits.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int slot = 0; slot < std::max(parallel, 1); ++slot) {
      workers.emplace_back([&, slot] {
        for (std::size_t at = next++; at < limits.size(); at = next++) {
          results[at] = run(limits[at], slot);
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
    return results;
  }

  // Half the cores, at most 8, at least 2: the runs wait mostly on their
  // short sound, and other tests share the machine.
  static int parallel_runs() {
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores / 2, 2U, 8U));
  }

  // What a run gave, in a line.
  static std::string describe(const run_result& result) {
    std::ostringstream text;
    if (result.exit_code == -1 && result.signal == 0) text << "killed after 30 s";
    if (result.signal != 0) text << "signal " << result.signal;
    if (result.exit_code >= 0) text << "exit " << result.exit_code;
    const std::size_t report = result.output.find("** Unhandled");
    if (report != std::string::npos) text << ", report: " << one_line(result.output.substr(report));
    if (!result.errors.empty()) text << ", standard error: " << one_line(result.errors);
    return text.str();
  }

 private:
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  static std::string one_line(std::string text) {
    for (char& c : text) {
      if (c == '\r' || c == '\n') c = '|';
    }
    return text.size() > 300 ? text.substr(0, 300) + "..." : text;
  }

  // The start-up form alone, or the report after some of the normal output,
  // naming the operations that were active.
  bool is_storage_report(const std::string& output) const {
    if (output == startup_storage_report) return true;
    const std::size_t report = output.find(storage_heading);
    return report != std::string::npos &&
           normal_output_.compare(0, report, output, 0, report) == 0 &&
           output.compare(report + std::string(storage_heading).size(), 14, "On Line Number") ==
               0 &&
           output.size() > 2 && output.compare(output.size() - 2, 2, "\r\n") == 0;
  }

  std::string binary_;
  std::filesystem::path directory_;
  std::string file_;
  std::string normal_output_;
};

}  // namespace memory_ladder
