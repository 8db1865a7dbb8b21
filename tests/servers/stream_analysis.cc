#include "tests/servers/stream_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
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

std::vector<dropout> dropouts(std::span<const float> stream, span sound, std::size_t shortest) {
  std::vector<dropout> found;
  const std::size_t end = std::min(sound.last + 1, stream.size());
  for (std::size_t i = sound.first; i < end;) {
    if (stream[i] != 0.0F) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < end && stream[j] == 0.0F) ++j;
    if (j - i >= shortest) found.push_back({.first = i, .length = j - i});
    i = j;
  }
  return found;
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
  const std::span<const float> middle = stream.subspan(sound.first + length / 4, length / 2);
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

std::size_t verdict::dropout_count() const {
  std::size_t count = 0;
  for (const auto& each : dropouts) count += each.size();
  return count;
}

verdict judge(std::span<const float> stream) {
  verdict found;
  found.sounds = sounds(stream);
  for (const span sound : found.sounds) {
    found.dropouts.push_back(dropouts(stream, sound));
    found.pitch_hz.push_back(pitch_hz(stream, sound));
  }
  found.end_step = end_step(stream);
  return found;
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
         << found.pitch_hz[i] << " Hz, " << found.dropouts[i].size() << " dropout(s)";
    text.precision(2);
    const std::size_t shown = std::min<std::size_t>(found.dropouts[i].size(), 12);
    for (std::size_t k = 0; k < shown; ++k) {
      text << (k == 0 ? " of " : " ") << found.dropouts[i][k].milliseconds();
    }
    if (shown > 0) text << (shown < found.dropouts[i].size() ? " ... ms" : " ms");
  }
  text.precision(1);
  text << "; end step " << decibels(found.end_step) << " dBFS";
  return text.str();
}

}  // namespace stream_analysis
