// Runs of the real binary on a pseudo-terminal with signals at pseudo-random
// moments: a file of sounds and silences, and while it plays one of SIGTSTP,
// SIGCONT, SIGINT, SIGTERM, SIGHUP, SIGQUIT or a SIGTSTP followed by a SIGCONT,
// sometimes with a key press. After each run the terminal must have exactly
// the settings it had before, and the run must have ended the way its
// signal calls for. The same seed gives the same schedules.
//
// Signals during a sound matter most: from the first sound on the program has
// threads of its own and SDL's, and a signal sent to the process may be taken
// by any thread that does not block it.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "tests/support/terminal_session.h"
#include "tests/support/voc_bytes.h"

namespace signal_trials {

enum class action : std::uint8_t {
  stop,             // SIGTSTP; the run is continued once the schedule is over
  go_on,            // SIGCONT to a running program
  interrupt,        // SIGINT, the break
  terminate,        // SIGTERM
  hang_up,          // SIGHUP
  quit,             // SIGQUIT
  stop_then_go_on,  // SIGTSTP, then SIGCONT a little later
};

struct schedule {
  action what = action::go_on;
  std::chrono::milliseconds first{0};   // after the run's mode is on
  std::chrono::milliseconds second{0};  // the SIGCONT of stop_then_go_on
  bool key = false;
  std::chrono::milliseconds key_at{0};
};

inline const char* name_of(action what) {
  switch (what) {
    case action::stop: return "TSTP";
    case action::go_on: return "CONT";
    case action::interrupt: return "INT";
    case action::terminate: return "TERM";
    case action::hang_up: return "HUP";
    case action::quit: return "QUIT";
    case action::stop_then_go_on: return "TSTP+CONT";
  }
  return "?";
}

inline std::string describe(const schedule& planned) {
  std::ostringstream text;
  text << name_of(planned.what) << " at " << planned.first.count() << " ms";
  if (planned.what == action::stop_then_go_on) {
    text << ", CONT at " << planned.second.count() << " ms";
  }
  if (planned.key) text << ", key at " << planned.key_at.count() << " ms";
  return text.str();
}

// The program's sounds (0.95 s in all, played in real time) outlast every
// ending signal of a schedule, which comes in its first 0.8 s: an ending
// signal always finds the program running, even when a key has cut the
// silences. A TSTP and its CONT are drawn more often than the others, as that
// pair during a sound is where the handlers are most exposed.
inline schedule schedule_of(std::uint32_t seed, std::uint32_t run) {
  std::mt19937 draw(seed * 1000003u + run);
  const auto below = [&](std::uint32_t limit) {
    return static_cast<std::uint32_t>(draw() % limit);
  };
  static constexpr action choices[] = {
      action::stop,           action::go_on, action::interrupt,       action::terminate,
      action::hang_up,        action::quit,  action::stop_then_go_on, action::stop_then_go_on,
      action::stop_then_go_on};
  schedule planned;
  planned.what = choices[below(std::size(choices))];
  planned.first = std::chrono::milliseconds(below(800));
  planned.second = planned.first + std::chrono::milliseconds(1 + below(300));
  planned.key = below(3) == 0;
  planned.key_at = std::chrono::milliseconds(below(800));
  return planned;
}

// Four sounds at 8000 samples per second with silences between them, and a
// marker last: the normal end has printed it.
inline voc_bytes::builder trial_file() {
  voc_bytes::builder file;
  file.header()
      .sound(131, 0, 1200)
      .silence(1199, 131)
      .sound(131, 0, 2000)
      .silence(1599, 131)
      .sound(131, 0, 2000)
      .silence(1199, 131)
      .sound(131, 0, 2400)
      .marker(9);
  return file.terminator();
}
inline constexpr const char* last_report = "marker= 9";

struct outcome {
  bool terminal_changed = false;
  bool hung = false;
  bool unexpected_end = false;
  std::string account;  // what happened, for a failure or the summary

  bool good() const { return !terminal_changed && !hung && !unexpected_end; }
};

inline int signal_of(action what) {
  switch (what) {
    case action::interrupt: return SIGINT;
    case action::terminate: return SIGTERM;
    case action::hang_up: return SIGHUP;
    case action::quit: return SIGQUIT;
    default: return 0;
  }
}

// Runs the program without an audio device but with SDL's disk driver, so
// that SDL starts its audio thread as it does for a real device; the session
// leader starts it with the signals' default actions. No core file is
// written for SIGQUIT.
class runner {
 public:
  runner(std::string binary, std::filesystem::path directory)
      : binary_(std::move(binary)), file_(directory / "trial.voc") {
    std::filesystem::create_directories(directory);
    const voc_bytes::builder content = trial_file();
    std::ofstream(file_, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.get().data()),
               static_cast<std::streamsize>(content.size()));
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
  }

  outcome run(std::uint32_t seed, std::uint32_t number) const {
    const schedule planned = schedule_of(seed, number);
    outcome result;
    std::ostringstream account;
    account << "seed " << seed << " run " << number << ": " << describe(planned);
    testing_support::terminal_run session;
    if (!session.opened() || !session.start({binary_, file_.string()}) ||
        !session.wait_for("", std::chrono::seconds(10))) {
      result.unexpected_end = true;
      result.account = account.str() + ": did not start on the terminal";
      return result;
    }
    int code = -1;
    const bool ended_early = follow(session, planned, code);
    if (!ended_early) code = wait_out(session);
    if (code == -1) {
      result.hung = true;
      account << ": no end within 20 s, killed";
      session.kill_all();
    } else if (!expected_end(planned, code, session.output())) {
      result.unexpected_end = true;
      account << ": ended with " << code;
    }
    const std::string now = testing_support::describe(session.settings());
    const std::string before = testing_support::describe(session.before());
    if (now != before) {
      result.terminal_changed = true;
      account << ": terminal left as {" << now << "}, was {" << before << "}";
    }
    if (!result.good()) account << "\noutput: " << session.output();
    result.account = account.str();
    return result;
  }

 private:
  using clock = std::chrono::steady_clock;

  // Sends the schedule's signals and key at their moments; true when the run
  // ended meanwhile (with `code`).
  static bool follow(testing_support::terminal_run& session, const schedule& planned, int& code) {
    const auto start = clock::now();
    const pid_t program = session.program();
    bool first_sent = false;
    bool second_sent = planned.what != action::stop_then_go_on;
    bool key_sent = !planned.key;
    while (!(first_sent && second_sent && key_sent)) {
      if (session.ended(code)) return true;
      const auto now = clock::now() - start;
      if (!first_sent && now >= planned.first) {
        ::kill(program, first_signal(planned.what));
        first_sent = true;
      }
      if (first_sent && !second_sent && now >= planned.second) {
        ::kill(program, SIGCONT);
        second_sent = true;
      }
      if (!key_sent && now >= planned.key_at) {
        session.type("k");
        key_sent = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  static int first_signal(action what) {
    switch (what) {
      case action::stop:
      case action::stop_then_go_on: return SIGTSTP;
      case action::go_on: return SIGCONT;
      default: return signal_of(what);
    }
  }

  // Continues a stopped program until it ends; -1 after 20 s.
  static int wait_out(testing_support::terminal_run& session) {
    const pid_t program = session.program();
    const auto limit = clock::now() + std::chrono::seconds(20);
    int code = -1;
    while (clock::now() < limit) {
      if (session.ended(code)) return code;
      if (testing_support::process_state(program) == 'T') ::kill(program, SIGCONT);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

  // An ending signal ends the program by that signal (the break too, as its
  // handling at start was the default); every other schedule lets the run
  // end normally, its last report printed.
  static bool expected_end(const schedule& planned, int code, const std::string& output) {
    if (const int ending = signal_of(planned.what); ending != 0) return code == 128 + ending;
    return code == 0 && output.find(last_report) != std::string::npos;
  }

  std::string binary_;
  std::filesystem::path file_;
};

}  // namespace signal_trials
