/*
 * Puts the listing and the sound on one clock and takes the difference. Pieces of output become
 * line arrival times, the recorder's growing sample count becomes a time for a sample position,
 * and the two are subtracted line by line. The recording clock must be filled in time order, with
 * counts that do not fall, before it is asked.
 */
#include "tests/servers/listing_skew.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace listing_skew {
namespace {

// Moments further than this after a sample say nothing of its time: across
// a stall they are late by the stall.
constexpr double horizon_samples = rate_hz;

}  // namespace

void recording_clock::add(double seconds, std::size_t samples) {
  // A later look at the same count gives only a looser bound, so the first is kept. Counts then
  // rise strictly, as the binary search and the early break in seconds_of need.
  if (!moments_.empty() && moments_.back().second == samples) return;
  moments_.emplace_back(seconds, samples);
}

double recording_clock::seconds_of(double sample) const {
  auto first = std::lower_bound(moments_.begin(), moments_.end(), sample,
                                [](const std::pair<double, std::size_t>& moment, double value) {
                                  return static_cast<double>(moment.second) < value;
                                });
  double best = std::numeric_limits<double>::max();
  for (auto each = first; each != moments_.end(); ++each) {
    const double ahead = static_cast<double>(each->second) - sample;
    if (ahead > horizon_samples) break;
    // Moments {1.013, 480} and {1.020, 960} bound sample 480 by 1.013 and by 1.020 - 480 / 48000 =
    // 1.010; the smaller wins.
    best = std::min(best, each->first - ahead / rate_hz);
  }
  return best == std::numeric_limits<double>::max() ? -1 : best;
}

measure measure_listing(const std::vector<double>& line_seconds,
                        const std::vector<double>& line_samples, double last_sound_sample,
                        double ended, const recording_clock& clock) {
  measure found;
  found.lines_expected = line_samples.size();
  found.lines_seen = std::min(line_seconds.size(), line_samples.size());
  for (std::size_t k = 0; k < found.lines_seen; ++k) {
    const double heard = clock.seconds_of(line_samples[k]);
    // A line without a time is left out, so the skews can be fewer than lines_seen and their
    // indices may no longer match the lines.
    if (heard < 0) continue;
    found.skews_seconds.push_back(line_seconds[k] - heard);
  }
  if (!found.skews_seconds.empty()) {
    // Sorts a copy: the skews themselves stay in line order.
    std::vector<double> sorted = found.skews_seconds;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t middle = sorted.size() / 2;
    found.median_seconds =
        sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    found.spread_seconds = sorted.back() - sorted.front();
  }
  const double last = clock.seconds_of(last_sound_sample);
  // NaN keeps an unknown end apart from a perfect 0; end_faults tests for it with isfinite.
  found.end_seconds = last < 0 ? std::numeric_limits<double>::quiet_NaN() : ended - last;
  return found;
}

std::string describe(const measure& found) {
  std::ostringstream text;
  text.setf(std::ios::fixed);
  text.precision(1);
  if (found.skews_seconds.empty()) {
    text << "no line against its sound (" << found.lines_seen << " of " << found.lines_expected
         << " lines)";
    return text.str();
  }
  const auto [low, high] =
      std::minmax_element(found.skews_seconds.begin(), found.skews_seconds.end());
  text << std::showpos << "median " << found.median_seconds * 1000 << std::noshowpos
       << " ms, spread " << found.spread_seconds * 1000 << " ms (" << std::showpos << *low * 1000
       << " to " << *high * 1000 << " ms), end " << found.end_seconds * 1000 << std::noshowpos
       << " ms";
  if (!found.complete()) {
    text << "; " << found.lines_seen << " of " << found.lines_expected << " lines";
  }
  return text.str();
}

std::vector<double> line_arrivals(const std::vector<std::pair<double, std::string>>& pieces) {
  std::vector<double> arrivals;
  bool after_newline = false;
  for (const auto& [seconds, text] : pieces) {
    for (const char c : text) {
      if (c == '\n') {
        // The flag outlives the piece: "\r\n" at 1.5 s and the text at 2.0 s give 2.0. Empty lines
        // yield no arrival.
        after_newline = true;
      } else if (after_newline && c != '\r') {
        arrivals.push_back(seconds);
        after_newline = false;
      }
    }
  }
  return arrivals;
}

}  // namespace listing_skew
