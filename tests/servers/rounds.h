// Takes of a trial file on a private server: the program, or the reference
// player a user already has for the same protocol, recorded and measured
// against sonolist-render's stream of the file, and what each take fails of
// the checks' tolerances. The checks and the trial program judge rounds of
// both with them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tests/servers/listing_skew.h"
#include "tests/servers/sound_servers.h"
#include "tests/servers/stream_analysis.h"
#include "tests/servers/trial_file.h"

namespace rounds {

// Beyond the emulated length, how long a run may take before it counts as hung.
inline constexpr double hang_margin_seconds = 5;
inline constexpr double most_length_error_seconds = 0.003;
inline constexpr double most_silence_error_seconds = 0.002;
inline constexpr float most_end_step = 0.001F;  // -60 dBFS
inline constexpr double most_pitch_error = 0.01;
// After a stall: what the pitch may be off by, from 1 s after it.
inline constexpr double most_stall_pitch_error = 0.005;

// The reference stream of a file, measured, and as the WAV file that the
// reference player plays.
struct expected_stream {
  std::string path;  // the VOC file
  std::vector<float> samples;
  std::size_t rendered_end = 0;  // where the render's own samples end in `samples`
  std::vector<stream_analysis::span> sounds;
  std::vector<double> pitch_hz;  // per sound; 0 where it holds no tone
  std::string wav;
};
// Writes the file and its reference WAV into `folder`.
expected_stream expect(const trial_file::builder& file, const std::string& folder);

enum class player { program, reference };
std::string name_of(player who, sound_servers::server_kind kind);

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
  stream_analysis::exact_comparison exact;  // the stream by its samples
  listing_skew::measure listing;            // the program's lines; the end for both
  std::size_t resumed_sample = 0;           // where the recording was when a stall ended
};

// A round: the program (`binary`, run with `extra` added to its
// environment) on the server's default sink and, with `with_reference`, the
// reference player at the same time on the other sink, each recorded and
// measured; a failure to record is in the program's `run.errors`. A stall
// stops the server under both. Without `together` the reference player
// plays after the program (a stall then stops the program's run alone).
struct round_takes {
  take program;
  take reference;
};
round_takes play_round(sound_servers::sound_server& server, const std::string& binary,
                       const trial_file::builder& file, const expected_stream& expected,
                       stall stopped = {}, const sound_servers::environment& extra = {},
                       bool with_reference = true, bool together = true);

// Every tolerance a take fails against the reference stream: a loss, the
// number of sounds, each sound's length and pitch, each gap, the end step,
// and how it ended (the program with its report and nothing on standard
// error). Empty when it meets them all.
std::vector<std::string> faults_of(const take& taken, const trial_file::builder& file,
                                   const expected_stream& expected);
// The same for the stall file (a tone, a silence, a tone) after a stall: the
// pitch from 1 s after it, the silence's length, the second tone's pitch, the
// ending (the program may say once, on one line, what the stall did); for
// the reference player also no loss from the first tone's end on.
std::vector<std::string> stall_faults(const take& taken, const trial_file::builder& file,
                                      const expected_stream& expected);

std::string joined(const std::vector<std::string>& faults);

// The listing's bounds: each line within 40 ms of its sound at the sink
// (the median), all of them within 30 ms of one another, and the run's end
// within 0.3 s of its last sound there. On SDL's own PipeWire driver, which
// hands the graph 50 ms periods at every second or third cycle, the lines
// keep within 45 ms of one another.
inline constexpr double most_listing_median_seconds = 0.040;
inline constexpr double most_listing_spread_seconds = 0.030;
inline constexpr double most_graph_listing_spread_seconds = 0.045;
inline constexpr double most_end_seconds = 0.3;

// What the listing of a program's take fails of those bounds (every line
// must have come); empty when it meets them.
std::vector<std::string> listing_faults(const take& taken,
                                        double most_spread_seconds = most_listing_spread_seconds);
// What the end of a take fails: later or earlier than 0.3 s from its last
// sound at the sink.
std::vector<std::string> end_faults(const take& taken);

// The gaps between sounds whose length is off by more than 2 ms (paired from
// the last sound where a loss split one), and a line that says which.
std::size_t gap_errors(const take& taken, const expected_stream& expected);

// The program's take against the reference player's of the same round: no
// more damaged milliseconds (by the samples) and no more gap errors than
// it (give or take `damaged_allowance_ms`), and the ending the program owes
// (its report, nothing on standard error but `allowed_note` when given).
std::vector<std::string> faults_against(const take& program, const take& reference,
                                        const trial_file::builder& file,
                                        const expected_stream& expected,
                                        const std::string& allowed_note = "",
                                        double damaged_allowance_ms = 0);

// One line of figures of a take: damaged and paused ms, losses, gap errors,
// the listing, the end, what it said on standard error.
std::string figures(const take& taken, const expected_stream& expected);

// Figures of a take for the tables, against the reference's: the worst
// length error of its sounds (seconds, signed) and the worst pitch error (a
// share, signed).
double worst_length_error(const take& taken, const expected_stream& expected);
double worst_pitch_error(const take& taken, const expected_stream& expected);
// The worst error of the gaps between its sounds (seconds, signed). Where a
// loss split a sound, the sounds are paired from the last one: the gap a
// stall is judged by, after it, keeps its place.
double worst_gap_error(const take& taken, const expected_stream& expected);

}  // namespace rounds
