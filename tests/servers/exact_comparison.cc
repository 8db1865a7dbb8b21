// The sample-exact judgement of stream_analysis.h: a walk along the
// reference at a whole lag, with a pause or a resynchronisation wherever the
// recording stops following it.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "tests/servers/stream_analysis.h"

namespace stream_analysis {
namespace {

// Compares a recording with its reference sample for sample and reports where the recording paused
// or was damaged. compare_exact finds a starting lag near the distance between the first sounds,
// then walks the reference while walker judges each sample. At a mismatch it tries the cheaper
// explanation first, a pause, and only then searches for another place where the two agree. Each
// change of lag is recorded, and recording_position later uses those entries to turn a reference
// sample into a recording sample. describe_exact puts the result into one line of text.
constexpr float decayed_level = 0.001F;            // -60 dBFS
constexpr std::size_t window_samples = 480;        // 10 ms must follow exactly to count as found
constexpr std::size_t after_end_samples = 9600;    // 0.2 s: a late end, a sound too many
constexpr std::ptrdiff_t start_search = 96000;     // 2 s either side of the first sounds' distance
constexpr std::size_t longest_pause = 60 * 48000;  // a server stopped for up to a minute
constexpr std::ptrdiff_t resync_back = 96000;      // 2 s: a stretch played again
constexpr std::ptrdiff_t resync_ahead = 10 * 48000;  // 10 s: a stretch left out, or noise

// Reads outside the stream give silence, negative indices included, so lags may be negative and
// windows may run past either end without bounds checks in the callers.
float at(std::span<const float> stream, std::ptrdiff_t index) {
  return index >= 0 && static_cast<std::size_t>(index) < stream.size()
             ? stream[static_cast<std::size_t>(index)]
             : 0.0F;
}

// Four samples as one key, -0 as 0; 0 for four zeros, which are no key.
std::uint64_t key_at(std::span<const float> stream, std::ptrdiff_t index) {
  std::uint64_t key = 0;
  for (std::ptrdiff_t k = 0; k < 4; ++k) {
    const float value = at(stream, index + k);
    // follows compares with ==, which takes 0 and -0 as equal though their bits differ; both must
    // give the same bits here, or equal stretches would get different keys.
    const std::uint32_t bits = value == 0.0F ? 0U : std::bit_cast<std::uint32_t>(value);
    key = key * 0x9E3779B97F4A7C15ULL + bits;
  }
  return key;
}

// Reference sample i is heard at recording sample i + lag throughout. The lag is an argument and
// not state, so that trial lags can be tested without disturbing the walk.
struct walker {
  std::span<const float> recording;
  std::span<const float> reference;
  std::size_t end = 0;  // of the reference's compared stretch
  // The default is the largest index, which no sample reaches, so the whole stretch must then
  // match exactly.
  std::size_t exact_until = static_cast<std::size_t>(-1);

  // Equality is exact up to exact_until. From there on, two samples also agree when both are below
  // the decay level: 0.0004 against -0.0002 passes, 0.0004 against 0.002 does not.
  bool follows(std::size_t reference_index, std::ptrdiff_t lag) const {
    const float heard = at(recording, static_cast<std::ptrdiff_t>(reference_index) + lag);
    const float wanted = at(reference, static_cast<std::ptrdiff_t>(reference_index));
    if (heard == wanted) return true;
    return reference_index >= exact_until && std::fabs(heard) < decayed_level &&
           std::fabs(wanted) < decayed_level;
  }

  // Whether the recording follows the reference exactly over the window from
  // `reference_index` (or up to the end).
  bool window_follows(std::size_t reference_index, std::ptrdiff_t lag) const {
    // Near the end the window shrinks to what is left, so the last samples can still be matched;
    // at the end itself it is empty and follows trivially.
    const std::size_t last = std::min(end, reference_index + window_samples);
    for (std::size_t i = reference_index; i < last; ++i) {
      if (!follows(i, lag)) return false;
    }
    return true;
  }

  // A paused sample: zero, or the sample before the pause held.
  std::size_t pause_run(std::ptrdiff_t recording_index) const {
    // Taken from just before the run, so a device that repeats its last sample counts as paused
    // just as one that gives zeros does.
    const float held = at(recording, recording_index - 1);
    std::size_t run = 0;
    while (run < longest_pause && recording_index + static_cast<std::ptrdiff_t>(run) <
                                      static_cast<std::ptrdiff_t>(recording.size())) {
      const float value = at(recording, recording_index + static_cast<std::ptrdiff_t>(run));
      if (value != 0.0F && value != held) break;
      ++run;
    }
    return run;
  }

  // The shortest pause after which the rest follows.
  std::optional<std::size_t> pause_at(std::size_t reference_index, std::ptrdiff_t lag) const {
    // The run is only an upper limit. The reference may itself go on with zeros, which belong to
    // the sound and not to the pause, so every length from 1 up is tried and the first that fits
    // wins.
    const std::size_t run = pause_run(static_cast<std::ptrdiff_t>(reference_index) + lag);
    for (std::size_t length = 1; length <= run; ++length) {
      if (window_follows(reference_index, lag + static_cast<std::ptrdiff_t>(length))) {
        return length;
      }
    }
    return std::nullopt;
  }

  // The first recording sample from where the lag puts `reference_index` on,
  // within 10 s, where a window of the reference (from 2 s before that sample to 10 s
  // after it) follows exactly: {recording sample, reference sample}.
  std::optional<std::pair<std::ptrdiff_t, std::size_t>> resync(std::size_t reference_index,
                                                               std::ptrdiff_t lag) const {
    const std::ptrdiff_t recording_first = static_cast<std::ptrdiff_t>(reference_index) + lag;
    const std::ptrdiff_t low =
        std::max<std::ptrdiff_t>(0, static_cast<std::ptrdiff_t>(reference_index) - resync_back);
    const std::ptrdiff_t high =
        std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(end),
                                 static_cast<std::ptrdiff_t>(reference_index) + resync_ahead);
    // Keys of four samples narrow the search to a few candidates, so that not every recording
    // sample is tested against every reference place. A shared key proves nothing by itself;
    // window_follows decides.
    std::vector<std::pair<std::uint64_t, std::ptrdiff_t>> index;
    for (std::ptrdiff_t i = low; i < high; ++i) {
      if (const std::uint64_t key = key_at(reference, i); key != 0) index.emplace_back(key, i);
    }
    // Sorted by key and then by place, so that lower_bound with place 0 lands on the first entry
    // of a key and its places follow in rising order.
    std::sort(index.begin(), index.end());
    const std::ptrdiff_t last = std::min<std::ptrdiff_t>(
        static_cast<std::ptrdiff_t>(recording.size()), recording_first + resync_ahead);
    for (std::ptrdiff_t j = recording_first; j < last; ++j) {
      const std::uint64_t key = key_at(recording, j);
      // A stretch that begins with four zeros would fit any silence, so it cannot fix a lag.
      if (key == 0) continue;
      // Of the places that follow, the nearest to where the lag before
      // puts it: a tone that repeats exactly has many.
      std::optional<std::size_t> nearest;
      // The reference place this recording sample would have if the old lag still held. With lag
      // 100, recording sample 5100 expects place 5000.
      const std::ptrdiff_t expected = j - lag;
      auto found = std::lower_bound(index.begin(), index.end(), std::pair{key, std::ptrdiff_t{0}});
      for (; found != index.end() && found->first == key; ++found) {
        const auto candidate = static_cast<std::size_t>(found->second);
        const auto distance = [&](std::size_t at) {
          return std::abs(static_cast<std::ptrdiff_t>(at) - expected);
        };
        // The distance is compared first because it is cheap, while the window test may read 480
        // samples. On a tie the earlier place stays.
        if ((!nearest || distance(candidate) < distance(*nearest)) &&
            window_follows(candidate, j - found->second)) {
          nearest = candidate;
        }
      }
      if (nearest) return std::pair{j, *nearest};
    }
    return std::nullopt;
  }

  // The span from the first to the last sample of the recording's stretch
  // that is neither zero nor held.
  std::size_t sound_extent(std::ptrdiff_t first, std::ptrdiff_t last) const {
    // Zeros and held samples are trimmed only at the two ends; those between sounds count. After a
    // 0, the stretch 0, 0.2, 0, 0.3, 0 has an extent of 3.
    const float held = at(recording, first - 1);
    std::ptrdiff_t from = -1;
    std::ptrdiff_t to = -1;
    for (std::ptrdiff_t j = first; j < last; ++j) {
      const float value = at(recording, j);
      if (value == 0.0F || value == held) continue;
      if (from < 0) from = j;
      to = j;
    }
    return from < 0 ? 0 : static_cast<std::size_t>(to - from + 1);
  }

  // Tells a recording that has sound after the reference has finished from one that lacks part of
  // the reference; the two are measured differently when no resynchronisation is found.
  bool reference_quiet(std::size_t first) const {
    for (std::size_t i = first; i < end; ++i) {
      if (at(reference, static_cast<std::ptrdiff_t>(i)) != 0.0F) return false;
    }
    return true;
  }
};

// Searches outwards from the guess, in the order 0, +1, -1, +2, -2, so the lag nearest to the
// guess wins.
std::optional<std::ptrdiff_t> starting_lag(const walker& walk, std::size_t begin,
                                           std::ptrdiff_t guess) {
  for (std::ptrdiff_t distance = 0; distance <= start_search; ++distance) {
    if (walk.window_follows(begin, guess + distance)) return guess + distance;
    if (distance > 0 && walk.window_follows(begin, guess - distance)) return guess - distance;
  }
  return std::nullopt;
}

}  // namespace

double exact_comparison::paused_milliseconds() const {
  double total = 0;
  for (const loss& each : pauses) total += each.milliseconds();
  return total;
}

double exact_comparison::damaged_milliseconds() const {
  double total = 0;
  for (const loss& each : damage) total += each.milliseconds();
  return total;
}

// The last entry before the first one that starts beyond the sample gives the lag. With lag 100
// from 0 and 580 from 4800, sample 4799 is at 4899 and sample 4800 at 5380, after the pause.
// Samples before the first entry use its lag; without entries the result is -1.
std::ptrdiff_t exact_comparison::recording_position(std::size_t reference_sample) const {
  if (lags.empty()) return -1;
  std::ptrdiff_t lag = lags.front().lag;
  for (const lag_from& each : lags) {
    if (each.reference_first > reference_sample) break;
    lag = each.lag;
  }
  return static_cast<std::ptrdiff_t>(reference_sample) + lag;
}

exact_comparison compare_exact(std::span<const float> recording, std::span<const float> reference,
                               std::size_t from, std::size_t exact_until) {
  exact_comparison result;
  const std::vector<span> expected = sounds(reference);
  if (expected.empty()) return result;
  // The compared stretch goes on past the last expected sound, where the reference is silent, so
  // that extra sound in the recording shows up as a mismatch.
  walker walk{.recording = recording,
              .reference = reference,
              .end = expected.back().last + after_end_samples,
              .exact_until = exact_until};
  const std::size_t begin = std::max(from, expected.front().first);
  const std::vector<span> heard = sounds(recording);
  const std::ptrdiff_t guess = heard.empty()
                                   ? 0
                                   : static_cast<std::ptrdiff_t>(heard.front().first) -
                                         static_cast<std::ptrdiff_t>(expected.front().first);
  const std::optional<std::ptrdiff_t> start = starting_lag(walk, begin, guess);
  if (!start) {
    result.damage.push_back({.first = begin, .length = walk.end - begin});
    return result;
  }
  result.aligned = true;
  std::ptrdiff_t lag = *start;
  result.lags.push_back({.reference_first = begin, .lag = lag});
  std::size_t i = begin;
  while (i < walk.end) {
    if (walk.follows(i, lag)) {
      ++i;
      continue;
    }
    const std::ptrdiff_t stopped = static_cast<std::ptrdiff_t>(i) + lag;
    // The index stays where it is and only the lag grows: with 480 zeros put in at sample 4800 and
    // lag 100, the lag becomes 580 and sample 4800 is judged again. It now follows, since pause_at
    // has checked the window, so the walk moves on.
    if (const std::optional<std::size_t> paused = walk.pause_at(i, lag)) {
      result.pauses.push_back({.first = i, .length = *paused});
      lag += static_cast<std::ptrdiff_t>(*paused);
      result.lags.push_back({.reference_first = i, .lag = lag});
      continue;
    }
    const auto found = walk.resync(i, lag);
    if (!found) {
      // If only silence was still due, the damage is the extent of the extra sound, which is 0
      // when the recording merely holds its last value. Otherwise all that remains of the
      // reference is lost.
      const std::size_t rest =
          walk.reference_quiet(i)
              ? walk.sound_extent(stopped, stopped + static_cast<std::ptrdiff_t>(walk.end - i))
              : walk.end - i;
      if (rest > 0) result.damage.push_back({.first = i, .length = rest});
      break;
    }
    const auto [recording_at, reference_at] = *found;
    // Negative when the recording jumps back to something already played. The walk still ends,
    // because the search starts at the recording sample reached and the recording position never
    // goes back.
    const std::ptrdiff_t left_out =
        static_cast<std::ptrdiff_t>(reference_at) - static_cast<std::ptrdiff_t>(i);
    const auto recorded = static_cast<std::size_t>(recording_at - stopped);
    const std::size_t sound = walk.sound_extent(stopped, recording_at);
    // Going forward, the larger of what is missing and what sounded in its place counts, so a
    // replaced stretch is not counted twice. Going back, the recorded gap and the repeated stretch
    // add up: 50 samples of gap and a jump back of 300 make 350.
    std::size_t damaged = left_out >= 0 ? std::max(static_cast<std::size_t>(left_out), sound)
                                        : recorded + static_cast<std::size_t>(-left_out);
    damaged = std::max<std::size_t>(damaged, 1);
    result.damage.push_back({.first = i, .length = damaged});
    // Time the damage does not explain was spent waiting. If 240 samples are left out, 480 were
    // recorded meanwhile and 100 of those are sound, the damage is 240 and the pause the other
    // 240.
    if (left_out >= 0 && recorded > damaged) {
      result.pauses.push_back({.first = reference_at, .length = recorded - damaged});
    }
    lag = recording_at - static_cast<std::ptrdiff_t>(reference_at);
    result.lags.push_back({.reference_first = reference_at, .lag = lag});
    i = reference_at;
  }
  return result;
}

std::string describe_exact(const exact_comparison& found) {
  // Has to come before the other tests, since a failed alignment also leaves an entry in damage
  // and would otherwise read as ordinary damage.
  if (!found.aligned) return "not aligned: the start of the reference is not in the recording";
  if (found.pauses.empty() && found.damage.empty()) return "exact";
  std::ostringstream text;
  text.setf(std::ios::fixed);
  text.precision(1);
  text << "paused " << found.pauses.size() << " time(s), " << found.paused_milliseconds()
       << " ms; damaged " << found.damage.size() << " time(s), " << found.damaged_milliseconds()
       << " ms";
  const std::size_t shown = std::min<std::size_t>(found.damage.size(), 8);
  for (std::size_t k = 0; k < shown; ++k) {
    // The precision stays set on the stream, so it is switched back for each entry: one decimal
    // for milliseconds, three for the place in seconds.
    text.precision(1);
    text << (k == 0 ? ": " : ", ") << found.damage[k].milliseconds() << " ms at ";
    text.precision(3);
    text << found.damage[k].at_seconds() << " s";
  }
  if (shown < found.damage.size()) text << ", ...";
  return text.str();
}

}  // namespace stream_analysis
