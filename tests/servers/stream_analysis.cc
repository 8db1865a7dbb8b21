#include "tests/servers/stream_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <sstream>

namespace stream_analysis {

std::vector<span> sounds(std::span<const float> stream, float level, std::size_t gap) {
  std::vector<span> found;
  bool inside = false;
  span current;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    if (std::fabs(stream[i]) <= level) continue;
    if (inside && i - current.last > gap) {
      found.push_back(current);
      inside = false;
    }
    if (!inside) {
      current.first = i;
      inside = true;
    }
    current.last = i;
  }
  if (inside) found.push_back(current);
  return found;
}

namespace {

constexpr std::size_t piece_samples = 480;        // 10 ms
constexpr std::ptrdiff_t near_search = 2;         // a lag that drifts between pieces, well under a
                                                  // period of the highest tone (48 at 1 kHz)
constexpr std::ptrdiff_t far_search = 96000;      // 2 s: a cut, a filled shortfall
constexpr std::size_t compared_after_end = 9600;  // 0.2 s: a late end, a sound too many
// Where the lag past a dropout is looked for: the quiet stretch's ends are
// found to within a sample or two of where the sound stopped and went on.
constexpr std::ptrdiff_t dropout_search = 8;
// A lag is taken when the piece's root mean square difference there is under
// this share of the peak: loose enough for the half sample that a whole lag
// may miss by (a 1 kHz tone then differs by 5% of its peak), tight enough to
// tell a tone from its own decay.
constexpr double candidate_level = 0.1;
constexpr double tracking_level = 0.3;

// Sample `index` of a stream, 0 outside it.
float sample(std::span<const float> stream, std::ptrdiff_t index) {
  return index >= 0 && static_cast<std::size_t>(index) < stream.size()
             ? stream[static_cast<std::size_t>(index)]
             : 0.0F;
}

// Half the taps of the interpolator: 32 samples each side under a Blackman
// window follow a partial at 10.5 kHz (the highest a 22222 Hz file has
// strongly) at any fraction of a sample to better than -60 dB, where a
// straight line between two samples misses it by -13 dB: the residue of a
// fractional lag would count as a loss.
constexpr std::ptrdiff_t interpolator_half_taps = 32;

// A stream read `lag` samples on, between its samples where the lag has a
// fraction: the band-limited interpolation of the neighbours, its weights
// worked out once for the fraction.
class shifted_stream {
 public:
  shifted_stream(std::span<const float> stream, double lag) : stream_(stream) {
    const double whole = std::floor(lag);
    whole_ = static_cast<std::ptrdiff_t>(whole);
    const double part = lag - whole;
    if (part == 0) return;
    for (std::ptrdiff_t k = 1 - interpolator_half_taps; k <= interpolator_half_taps; ++k) {
      const double x = static_cast<double>(k) - part;  // from the position to its sample + k
      const double phase = std::numbers::pi * x;
      const double w = 0.5 + x / (2.0 * interpolator_half_taps);  // 0 to 1 across the taps
      const double window = 0.42 - 0.5 * std::cos(2 * std::numbers::pi * w) +
                            0.08 * std::cos(4 * std::numbers::pi * w);
      weights_.push_back(std::sin(phase) / phase * window);
    }
  }

  // The stream at reference sample `index` + the lag.
  double at(std::size_t index) const {
    const std::ptrdiff_t position = static_cast<std::ptrdiff_t>(index) + whole_;
    if (weights_.empty()) return sample(stream_, position);
    double sum = 0;
    std::ptrdiff_t k = position + 1 - interpolator_half_taps;
    for (const double weight : weights_) sum += sample(stream_, k++) * weight;
    return sum;
  }

 private:
  std::span<const float> stream_;
  std::ptrdiff_t whole_ = 0;
  std::vector<double> weights_;
};

struct aligner {
  std::span<const float> recording;
  std::span<const float> reference;
  double peak = 0;

  // The sum of squared differences of the piece at `first` and the recording
  // `lag` later, every `step`th sample, given up once past `limit`.
  double misfit(std::size_t first, std::ptrdiff_t lag, std::size_t step, double limit) const {
    double sum = 0;
    for (std::size_t i = first; i < first + piece_samples && sum <= limit; i += step) {
      const double difference =
          static_cast<double>(sample(recording, static_cast<std::ptrdiff_t>(i) + lag)) -
          sample(reference, static_cast<std::ptrdiff_t>(i));
      sum += difference * difference;
    }
    return sum;
  }

  bool fits(std::size_t first, std::ptrdiff_t lag, double level = candidate_level) const {
    const double most = level * peak;
    // A quarter of the samples first, which throws out most lags at once.
    return misfit(first, lag, 4, most * most * piece_samples / 4) <=
               most * most * piece_samples / 4 &&
           misfit(first, lag, 1, most * most * piece_samples) <= most * most * piece_samples;
  }

  // The whole lag nearest `from` within `reach` where the piece fits.
  // A lag is followed from piece to piece at a looser level: a sound with
  // strong high partials (a 22222 Hz file's) half a sample off differs by
  // 13% of its peak at the nearest whole lag.
  std::optional<std::ptrdiff_t> nearest_fit(std::size_t first, std::ptrdiff_t from,
                                            std::ptrdiff_t reach) const {
    for (std::ptrdiff_t distance = 0; distance <= reach; ++distance) {
      if (fits(first, from + distance, tracking_level)) return from + distance;
      if (distance > 0 && fits(first, from - distance, tracking_level)) return from - distance;
    }
    return std::nullopt;
  }

  // Where a piece has moved to: the nearest lag where it fits, and the
  // stretch from `context_first` to 50 ms after it too. In a steady tone a
  // piece fits every whole number of periods apart; the stretch holds the
  // sound's end, or the silence before its start, that tells them apart. The
  // nearest keeps a jump inside a tone where it is, as the phase moves least.
  std::optional<std::ptrdiff_t> moved_lag(std::size_t first, std::size_t context_first,
                                          std::size_t end, std::ptrdiff_t from,
                                          std::ptrdiff_t reach) const {
    const std::size_t context_end = std::min(end, first + 6 * piece_samples);
    const double most = candidate_level * peak;
    const double most_sum = most * most * static_cast<double>((context_end - context_first) / 4);
    const auto context_fits = [&](std::ptrdiff_t lag) {
      double sum = 0;
      for (std::size_t i = context_first; i < context_end && sum <= most_sum; i += 4) {
        const double difference =
            static_cast<double>(sample(recording, static_cast<std::ptrdiff_t>(i) + lag)) -
            sample(reference, static_cast<std::ptrdiff_t>(i));
        sum += difference * difference;
      }
      return sum <= most_sum;
    };
    std::optional<std::ptrdiff_t> nearest;
    for (std::ptrdiff_t distance = 0; distance <= reach; ++distance) {
      for (const std::ptrdiff_t lag : {from - distance, from + distance}) {
        if ((distance == 0 && lag != from) || !fits(first, lag)) continue;
        if (context_fits(lag)) return lag;
        if (!nearest) nearest = lag;
      }
    }
    return nearest;
  }

  // Whether the reference's piece at `first` has anything above the level.
  bool loud(std::size_t first) const {
    float loudest = 0;
    for (std::size_t i = first; i < first + piece_samples; ++i) {
      loudest = std::max(loudest, std::fabs(sample(reference, static_cast<std::ptrdiff_t>(i))));
    }
    return loudest > loss_level * peak;
  }

  // Whether the sound ends within the piece or the five after it.
  bool ends_soon(std::size_t first, std::size_t end) const {
    for (std::size_t next = first + piece_samples; next < std::min(end, first + 6 * piece_samples);
         next += piece_samples) {
      if (!loud(next)) return true;
    }
    return false;
  }

  // Whether one of the next few pieces (50 ms) fits near `lag`.
  bool fits_soon(std::size_t first, std::size_t end, std::ptrdiff_t lag) const {
    for (std::size_t next = first + piece_samples; next < std::min(end, first + 6 * piece_samples);
         next += piece_samples) {
      // Silence fits silence anywhere: only a sound tells.
      if (loud(next) && nearest_fit(next, lag, near_search)) return true;
    }
    return false;
  }

  // The fraction of a sample either side of a whole lag, from the parabola
  // through its misfit and its neighbours'.
  double refined(std::size_t first, std::ptrdiff_t lag) const {
    const double unlimited = std::numeric_limits<double>::max();
    // The loose fit may be a sample or two off the best whole lag.
    while (misfit(first, lag - 1, 1, unlimited) < misfit(first, lag, 1, unlimited)) --lag;
    while (misfit(first, lag + 1, 1, unlimited) < misfit(first, lag, 1, unlimited)) ++lag;
    const double before = misfit(first, lag - 1, 1, unlimited);
    const double here = misfit(first, lag, 1, unlimited);
    const double after = misfit(first, lag + 1, 1, unlimited);
    const double curve = before - 2 * here + after;
    const auto whole = static_cast<double>(lag);
    if (curve <= 0) return whole;
    // A step or a decay does not make a parabola: the fraction stands only
    // where it fits better than the whole lag.
    double fraction = whole + std::clamp((before - after) / (2 * curve), -0.5, 0.5);
    // The whole lags' misfits make a parabola only roughly; between the
    // samples, near its least, the interpolated misfit makes one closely.
    constexpr double step = 0.2;
    const double here_between = mean_square(first, piece_samples, fraction);
    const double lower = mean_square(first, piece_samples, fraction - step);
    const double higher = mean_square(first, piece_samples, fraction + step);
    const double bend = lower - 2 * here_between + higher;
    double best = here_between;
    if (bend > 0) {
      const double closer =
          fraction + std::clamp(step * (lower - higher) / (2 * bend), -step, step);
      if (const double there = mean_square(first, piece_samples, closer); there < best) {
        fraction = closer;
        best = there;
      }
    }
    return best < mean_square(first, piece_samples, whole) ? fraction : whole;
  }

  // Where the pieces after a quiet stretch of the recording (1 ms or more
  // under the loss level, within a piece of where the reference's piece at
  // `first` is expected at `lag`) are: `lag` moved by the stretch's length.
  // Only inside a steady sound (no quiet millisecond in the reference from
  // the piece before to the one after), and only where the sound goes on
  // after it: next to the reference's own silence, a quiet stretch is that.
  std::optional<std::ptrdiff_t> dropout_lag(std::size_t first, std::ptrdiff_t lag) const {
    const double level = loss_level * peak;
    if (first < piece_samples ||
        quiet_run_at(reference, first - piece_samples, first + 2 * piece_samples, 0, level)) {
      return std::nullopt;
    }
    const std::optional<std::pair<std::ptrdiff_t, std::ptrdiff_t>> run =
        quiet_run_at(recording, first - piece_samples, first + piece_samples, lag, level);
    if (!run || run->second >= static_cast<std::ptrdiff_t>(recording.size())) return std::nullopt;
    return lag + (run->second - run->first);
  }

  // The first stretch of 1 ms or more at or under `level` in `stream` that
  // starts between `from` and `to` (moved by `lag`), whole: its first sample
  // and the one after it.
  static std::optional<std::pair<std::ptrdiff_t, std::ptrdiff_t>> quiet_run_at(
      std::span<const float> stream, std::size_t from, std::size_t to, std::ptrdiff_t lag,
      double level) {
    const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(from) + lag;
    const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(to) + lag;
    std::ptrdiff_t run_first = first;
    for (std::ptrdiff_t i = first; i < last; ++i) {
      if (std::fabs(sample(stream, i)) > level) {
        run_first = i + 1;
        continue;
      }
      if (i + 1 - run_first < std::ptrdiff_t{shortest_loss}) continue;
      std::ptrdiff_t run_end = i + 1;
      while (run_end < static_cast<std::ptrdiff_t>(stream.size()) &&
             std::fabs(sample(stream, run_end)) <= level) {
        ++run_end;
      }
      return std::pair{run_first, run_end};
    }
    return std::nullopt;
  }

  // The lag of each piece from `begin` to `end`, starting near `guess`; a
  // piece that is quiet in the reference, or fits nowhere within reach,
  // keeps the lag before it.
  std::vector<double> lags(std::size_t begin, std::size_t end, double guess) const {
    std::vector<double> found;
    double lag = guess;
    bool lost = false;                 // the piece before did not fit near its lag
    std::size_t failed_first = begin;  // where the pieces began not to fit
    bool quiet_before = false;         // and whether a quiet piece came before them
    // The lag past a quiet stretch where they began, when there was one (a
    // plain pair: g++ 12 takes an optional here for one read uninitialised).
    bool dropout = false;
    std::ptrdiff_t after_dropout = 0;
    for (std::size_t first = begin; first < end; first += piece_samples) {
      if (loud(first)) {
        const auto whole = static_cast<std::ptrdiff_t>(std::lround(lag));
        std::optional<std::ptrdiff_t> fit = nearest_fit(first, whole, near_search);
        // Damage in place (zeros, a decay, a click) leaves the pieces after
        // it where they were; only a lag that has moved is looked for afar.
        if (!fit && !lost) {
          failed_first = first;
          quiet_before = found.empty() || !loud(first - piece_samples);
          const std::optional<std::ptrdiff_t> moved = dropout_lag(first, whole);
          dropout = moved.has_value();
          after_dropout = moved.value_or(0);
        }
        // A dropout (the sound stopped, then went on from where it was)
        // moves the lag by its own length: in a steady tone the pieces after
        // it fit every whole number of periods apart, and only the quiet
        // stretch says which of those is the sound going on.
        if (!fit && dropout) fit = nearest_fit(first, after_dropout, dropout_search);
        // A sound's start or end, with the silence next to it, tells the
        // lags of a tone apart: there the lag may have moved anywhere. In the
        // middle of a steady tone a piece fits every whole number of periods
        // apart (so that pieces further on fit again near the old lag), and
        // a stretch at a wrong pitch would fit some other part of the same
        // tone: there the lag moves by no more than the stretch that has not
        // fitted so far.
        const bool anchored = quiet_before || ends_soon(first, end);
        if (!fit && (anchored || !fits_soon(first, end, whole))) {
          const std::size_t context_first = quiet_before && failed_first >= begin + piece_samples
                                                ? failed_first - piece_samples
                                                : first;
          const auto reach = static_cast<std::ptrdiff_t>(first - failed_first);
          if (anchored || reach > 0) {
            fit = moved_lag(first, context_first, end, whole,
                            anchored ? far_search : std::min(far_search, reach));
          }
        }
        lost = !fit;
        if (fit) {
          lag = refined(first, *fit);
          dropout = false;
        }
      }
      found.push_back(lag);
    }
    return found;
  }

  // The mean squared difference over `count` samples from `first` at `lag`.
  double mean_square(std::size_t first, std::size_t count, double lag) const {
    double sum = 0;
    const shifted_stream shifted(recording, lag);
    for (std::size_t i = first; i < first + count; ++i) {
      const double difference = shifted.at(i) - sample(reference, static_cast<std::ptrdiff_t>(i));
      sum += difference * difference;
    }
    return sum / static_cast<double>(count);
  }
};

// The squared differences at each piece's lag over that piece and its
// neighbours, summed as they go, so that every 1 ms window is judged at three
// lags without interpolating its samples again: the pieces in use are kept,
// the ones behind dropped.
struct losses_at_lags {
  const aligner* align = nullptr;
  const std::vector<double>* lags = nullptr;
  std::size_t begin = 0;
  std::size_t end = 0;

  double mean_square(std::size_t piece, std::size_t first, std::size_t count) const {
    const std::vector<double>& sums = running_sums(piece);
    const std::size_t base = base_of(piece);
    return (sums[first + count - base] - sums[first - base]) / static_cast<double>(count);
  }

  // The sums start a piece and a window before the piece's neighbours do.
  std::size_t base_of(std::size_t piece) const {
    const std::size_t from = begin + piece * piece_samples;
    return from >= 2 * piece_samples + begin ? from - 2 * piece_samples : begin;
  }

  const std::vector<double>& running_sums(std::size_t piece) const {
    while (!cache.empty() && cache.begin()->first + 2 < piece) cache.erase(cache.begin());
    if (const auto found = cache.find(piece); found != cache.end()) return found->second;
    const std::size_t base = base_of(piece);
    const std::size_t last = std::min(end, begin + (piece + 3) * piece_samples);
    std::vector<double> sums(last - base + 1, 0.0);
    const shifted_stream shifted(align->recording, (*lags)[piece]);
    for (std::size_t i = base; i < last; ++i) {
      const double difference =
          shifted.at(i) - sample(align->reference, static_cast<std::ptrdiff_t>(i));
      sums[i - base + 1] = sums[i - base] + difference * difference;
    }
    return cache.emplace(piece, std::move(sums)).first->second;
  }

  mutable std::map<std::size_t, std::vector<double>> cache;
};

// Where the lag steps forward by `shortest` or more from one piece to the
// next, the recording holds a stretch that is none of the reference (a
// dropout, the sound waiting): a loss of its own length there, or the loss
// already found there made as long.
void add_inserted_stretches(const std::vector<double>& lags, std::size_t begin,
                            std::size_t shortest, std::vector<loss>& losses) {
  for (std::size_t k = 1; k < lags.size(); ++k) {
    const double step = lags[k] - lags[k - 1];
    if (step < static_cast<double>(shortest)) continue;
    const auto length = static_cast<std::size_t>(std::lround(step));
    const std::size_t at = begin + k * piece_samples;
    auto near = std::find_if(losses.begin(), losses.end(), [&](const loss& each) {
      return each.first <= at + piece_samples && each.first + each.length + piece_samples >= at;
    });
    if (near != losses.end()) {
      near->length = std::max(near->length, length);
    } else {
      losses.insert(
          std::upper_bound(losses.begin(), losses.end(), at,
                           [](std::size_t place, const loss& each) { return place < each.first; }),
          loss{.first = at, .length = length});
    }
  }
}

}  // namespace

double comparison::lost_milliseconds() const {
  double total = 0;
  for (const loss& each : losses) total += each.milliseconds();
  return total;
}

double comparison::recording_position(std::size_t reference_sample) const {
  if (lags.empty()) return static_cast<double>(reference_sample);
  const std::size_t piece =
      reference_sample < first_sample
          ? 0
          : std::min(lags.size() - 1, (reference_sample - first_sample) / piece_samples);
  return static_cast<double>(reference_sample) + lags[piece];
}

comparison compare(std::span<const float> recording, std::span<const float> reference,
                   std::size_t from, double level, std::size_t shortest) {
  comparison result;
  const std::vector<span> expected = sounds(reference);
  const std::vector<span> heard = sounds(recording);
  if (expected.empty()) return result;
  aligner align{.recording = recording, .reference = reference};
  for (const float each : reference) align.peak = std::max(align.peak, double{std::fabs(each)});
  const std::size_t begin = std::max(from, expected.front().first);
  const std::size_t end = expected.back().last + compared_after_end;
  if (heard.empty()) {
    result.losses.push_back({.first = begin, .length = end - begin});
    return result;
  }
  result.aligned = true;
  const std::vector<double> lags = align.lags(
      begin, end,
      static_cast<double>(heard.front().first) - static_cast<double>(expected.front().first));
  result.lags = lags;
  result.first_sample = begin;
  result.first_lag = lags.front();
  result.last_lag = lags.back();
  // A window is lost when it differs at its own piece's lag and at both
  // neighbours': a window across the step between two pieces' lags is not.
  const double most = level * align.peak;
  const losses_at_lags windows{
      .align = &align, .lags = &lags, .begin = begin, .end = end, .cache = {}};
  std::optional<loss> current;
  for (std::size_t first = begin; first + shortest <= end; ++first) {
    const std::size_t index = (first + shortest / 2 - begin) / piece_samples;
    double least = std::numeric_limits<double>::max();
    for (std::size_t k = index == 0 ? 0 : index - 1; k <= index + 1 && k < lags.size(); ++k) {
      least = std::min(least, windows.mean_square(k, first, shortest));
      if (least <= most * most) break;
    }
    if (least <= most * most) continue;
    if (current && first <= current->first + current->length) {
      current->length = first + shortest - current->first;
    } else {
      if (current) result.losses.push_back(*current);
      current = loss{.first = first, .length = shortest};
    }
  }
  if (current) result.losses.push_back(*current);
  // From the first window's middle to the last one's: the length of the
  // fault, and at most the window more.
  for (loss& each : result.losses) {
    each.first += shortest / 2;
    each.length -= shortest - 1;
  }
  add_inserted_stretches(lags, begin, shortest, result.losses);
  return result;
}

float end_step(std::span<const float> stream) {
  for (std::size_t i = stream.size(); i > 0; --i) {
    if (stream[i - 1] != 0.0F) return std::fabs(stream[i - 1]);
  }
  return 0.0F;
}

double decibels(double magnitude) {
  if (magnitude <= 0) return -std::numeric_limits<double>::infinity();
  return 20.0 * std::log10(magnitude);
}

double pitch_hz(std::span<const float> stream, span sound) {
  const std::size_t length = std::min(sound.last + 1, stream.size()) - sound.first;
  return pitch_hz_over(stream, {.first = sound.first + length / 4,
                                .last = sound.first + length / 4 + length / 2 - 1});
}

double pitch_hz_over(std::span<const float> stream, span part) {
  if (part.first >= stream.size() || part.last < part.first) return 0;
  const std::span<const float> middle =
      stream.subspan(part.first, std::min(part.last + 1, stream.size()) - part.first);
  float peak = 0;
  for (const float sample : middle) peak = std::max(peak, std::fabs(sample));
  const float hysteresis = peak / 10;
  bool armed = false;
  double first = -1;
  double last = -1;
  std::size_t crossings = 0;
  for (std::size_t i = 1; i < middle.size(); ++i) {
    if (middle[i] < -hysteresis) armed = true;
    if (!armed || middle[i - 1] >= 0 || middle[i] < 0) continue;
    // The crossing between the two samples, by linear interpolation.
    const double at = static_cast<double>(i - 1) + middle[i - 1] / (middle[i - 1] - middle[i]);
    if (crossings == 0) first = at;
    last = at;
    ++crossings;
    armed = false;
  }
  if (crossings < 3) return 0;
  return static_cast<double>(crossings - 1) * rate_hz / (last - first);
}

namespace {

std::uint32_t little_endian_32(const std::vector<char>& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + k])) << (8 * k);
  }
  return value;
}

// Where the samples start and how many bytes they take.
std::pair<std::size_t, std::size_t> sample_bytes(const std::vector<char>& bytes) {
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return {0, bytes.size()};
  }
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::uint32_t size = little_endian_32(bytes, at + 4);
    const std::size_t start = at + 8;
    if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      const std::size_t rest = bytes.size() - start;
      return {start, size == 0 || size > rest ? rest : size};
    }
    at = start + size + (size & 1);
  }
  return {bytes.size(), 0};
}

}  // namespace

std::vector<float> read_samples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  const auto [start, count] = sample_bytes(bytes);
  std::vector<float> samples(count / sizeof(float));
  std::memcpy(samples.data(), bytes.data() + start, samples.size() * sizeof(float));
  return samples;
}

bool write_wav(const std::string& path, std::span<const float> samples) {
  std::string bytes;
  const auto add_32 = [&](std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>(value >> shift));
  };
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * sizeof(float));
  bytes += "RIFF";
  add_32(36 + data_bytes);
  bytes += "WAVEfmt ";
  add_32(16);
  add_32(0x00010003U);  // IEEE float, one channel
  add_32(static_cast<std::uint32_t>(rate_hz));
  add_32(static_cast<std::uint32_t>(rate_hz) * sizeof(float));
  add_32(0x00200004U);  // 4 bytes a frame, 32 bits a sample
  bytes += "data";
  add_32(data_bytes);
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.write(reinterpret_cast<const char*>(samples.data()),
            static_cast<std::streamsize>(data_bytes));
  return out.good();
}

verdict judge(std::span<const float> recording, std::span<const float> reference,
              std::size_t from) {
  verdict found;
  found.sounds = sounds(recording);
  for (const span sound : found.sounds) found.pitch_hz.push_back(pitch_hz(recording, sound));
  found.against_reference = compare(recording, reference, from);
  found.end_step = end_step(recording);
  return found;
}

std::string describe_losses(const comparison& found) {
  if (found.losses.empty()) return "no loss";
  std::ostringstream text;
  text.setf(std::ios::fixed);
  text.precision(1);
  text << found.losses.size() << " loss(es), " << found.lost_milliseconds() << " ms in all:";
  const std::size_t shown = std::min<std::size_t>(found.losses.size(), 8);
  for (std::size_t k = 0; k < shown; ++k) {
    text.precision(1);
    text << (k == 0 ? " " : ", ") << found.losses[k].milliseconds() << " ms at ";
    text.precision(3);
    text << found.losses[k].at_seconds() << " s";
  }
  if (shown < found.losses.size()) text << ", ...";
  return text.str();
}

std::string describe(const verdict& found) {
  std::ostringstream text;
  text.setf(std::ios::fixed);
  text << found.sounds.size() << " sound(s)";
  for (std::size_t i = 0; i < found.sounds.size(); ++i) {
    text.precision(4);
    text << "; " << found.sounds[i].seconds() << " s";
    text.precision(1);
    text << " at " << static_cast<double>(found.sounds[i].first) / rate_hz << " s, pitch "
         << found.pitch_hz[i] << " Hz";
  }
  text << "; " << describe_losses(found.against_reference);
  text.precision(1);
  text << "; end step " << decibels(found.end_step) << " dBFS";
  return text.str();
}

}  // namespace stream_analysis
