// What a sound server received, judged from a recording of its sink: a
// 48 kHz mono float32 stream. Pure functions, so that each measure can be
// checked on small made-up signals before it judges a real run.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace stream_analysis {

inline constexpr double rate_hz = 48000.0;

// Samples at or below this magnitude count as quiet (-40 dBFS): well below
// the tones the checks play, well above anything a server adds.
inline constexpr float quiet_level = 0.01F;
// A stretch of at least this many exact zeros inside a sound is a dropout:
// 1 ms, longer than any run of zeros a rendered tone holds.
inline constexpr std::size_t shortest_dropout = 48;
// Quiet stretches longer than this (0.1 s) separate two sounds.
inline constexpr std::size_t shortest_gap = 4800;

// A sound: from its first sample above the quiet level to its last, both
// included.
struct span {
  std::size_t first = 0;
  std::size_t last = 0;
  std::size_t length() const { return last - first + 1; }
  double seconds() const { return static_cast<double>(length()) / rate_hz; }
  bool operator==(const span&) const = default;
};

struct dropout {
  std::size_t first = 0;  // in the stream
  std::size_t length = 0;
  double milliseconds() const { return static_cast<double>(length) * 1000.0 / rate_hz; }
  bool operator==(const dropout&) const = default;
};

// The sounds of the stream in order, split wherever the quiet lasts longer
// than `gap` samples.
std::vector<span> sounds(std::span<const float> stream, float level = quiet_level,
                         std::size_t gap = shortest_gap);

// The runs of exact zeros of at least `shortest` samples inside `sound`.
std::vector<dropout> dropouts(std::span<const float> stream, span sound,
                              std::size_t shortest = shortest_dropout);

// The magnitude of the stream's last sample that is not exactly zero (0 for
// a stream of zeros): the step the sink heard when the sound stopped.
float end_step(std::span<const float> stream);

// dBFS of a magnitude, -infinity for 0.
double decibels(double magnitude);

// The frequency of the tone in the middle half of `sound`, from the spacing
// of its rising zero crossings (with a hysteresis of a tenth of the peak, so
// the ripple of a band-limited step does not count as a crossing); 0 when
// the middle holds fewer than two whole periods.
double pitch_hz(std::span<const float> stream, span sound);

// The samples of a recording: a WAV file's data chunk (32-bit float), or
// the whole file when it has no RIFF header. An unfinished data chunk (a
// length of 0, or past the end) runs to the end of the file.
std::vector<float> read_samples(const std::string& path);

// One line of figures on a recorded run against what the emulated PC
// played: sounds, their lengths, dropouts, end step, pitch.
struct verdict {
  std::vector<span> sounds;
  std::vector<std::vector<dropout>> dropouts;  // per sound
  float end_step = 0;
  std::vector<double> pitch_hz;  // per sound
  std::size_t dropout_count() const;
};
verdict judge(std::span<const float> stream);
std::string describe(const verdict& found);

}  // namespace stream_analysis
