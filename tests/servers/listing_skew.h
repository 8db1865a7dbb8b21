// How far the listing runs from the sound: each report line's arrival on
// the program's standard output against the moment its block's sound
// reached the sink's monitor, both on the monotonic clock, and the run's end
// against its last sound there. Pure functions over what the checks
// recorded, so that each can be tried on made-up figures.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace listing_skew {

inline constexpr double rate_hz = 48000.0;

// The recorder's timeline on the monotonic clock, from what the recording
// held at moments while it ran: {seconds, samples recorded}. A sample cannot
// reach the file before the sink played it, so each moment bounds the time
// of every sample it holds from above; the time of a sample is the tightest
// of those bounds from the moments within a second after it (a stalled
// server stops the sink's clock, and the bounds from across the stall are
// then looser than those after it).
class recording_clock {
 public:
  void add(double seconds, std::size_t samples);
  // The monotonic seconds at which sample `sample` was at the sink; -1 when
  // no moment after it was seen.
  double seconds_of(double sample) const;
  bool empty() const { return moments_.empty(); }

 private:
  std::vector<std::pair<double, std::size_t>> moments_;  // in order
};

// One run's listing against its sound.
struct measure {
  std::vector<double> skews_seconds;  // per line: its arrival less its sound's, + = late
  double median_seconds = 0;
  double spread_seconds = 0;   // the latest skew less the earliest
  double end_seconds = 0;      // the run's end less its last sound's end, + = after it
  std::size_t lines_seen = 0;  // lines that arrived
  std::size_t lines_expected = 0;
  bool complete() const { return lines_seen == lines_expected && lines_expected > 0; }
};

// `line_seconds`: when each report line arrived; `line_samples`: where each
// line's block starts in the recording (samples, may be fractional);
// `last_sound_sample`: where the last sound ends in the recording; `ended`:
// when the run ended.
measure measure_listing(const std::vector<double>& line_seconds,
                        const std::vector<double>& line_samples, double last_sound_sample,
                        double ended, const recording_clock& clock);

// "median +12.3 ms, spread 4.5 ms (-1.0 to +3.5 ms from it), end +120 ms" or
// what is missing.
std::string describe(const measure& found);

// The arrival times of the lines of `bytes` (a report: "\r\n" before each
// line, one at the end), from the times at which each piece of output came:
// a line arrives with its first character after its "\n".
std::vector<double> line_arrivals(const std::vector<std::pair<double, std::string>>& pieces);

}  // namespace listing_skew
