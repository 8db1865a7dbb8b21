// What a sound server received, judged from a recording of its sink: a
// 48 kHz mono float32 stream, against the reference stream of the same file.
// Pure functions, so that each measure can be checked on small made-up
// signals before it judges a real run.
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

// The sounds of the stream in order, split wherever the quiet lasts longer
// than `gap` samples.
std::vector<span> sounds(std::span<const float> stream, float level = quiet_level,
                         std::size_t gap = shortest_gap);

// A stretch of the reference that the recording does not follow, in the
// reference's samples.
struct loss {
  std::size_t first = 0;
  std::size_t length = 0;
  double milliseconds() const { return static_cast<double>(length) * 1000.0 / rate_hz; }
  double at_seconds() const { return static_cast<double>(first) / rate_hz; }
  bool operator==(const loss&) const = default;
};

// The recording aligned with the reference piece by piece: each piece of
// 10 ms at the lag nearest the last one where it matches, to a fraction of a
// sample (a server that resamples delays by fractions). A loss is a stretch
// of at least `shortest` samples (1 ms) over which the difference, as the
// root mean square of a sliding 1 ms window, is more than `level` times the
// reference's peak (-40 dB): exact zeros, a decay to rest, a jump, a stretch
// at a wrong pitch, a sound missing or one that should not be there. Where
// the lag steps forward (the recording holds a stretch that is none of the
// reference: a dropout, the sound waiting), that stretch is a loss of its own
// length; a quiet stretch inside a steady tone moves the lag by its length,
// not to the nearest whole number of periods. The recording is read between
// its samples by a band-limited interpolation, so a fractional lag leaves no
// residue. The reference is compared from its first sound (or from sample
// `from`, when that is later) to 0.2 s after its last.
struct comparison {
  bool aligned = false;      // the recording has a sound where the reference starts
  double first_lag = 0;      // recording sample = reference sample + lag
  double last_lag = 0;       // the same at the reference's end
  std::vector<double> lags;  // per 10 ms piece of the reference from `first_sample`
  std::size_t first_sample = 0;
  std::vector<loss> losses;
  double lost_milliseconds() const;
  // Where reference sample `reference_sample` is in the recording.
  double recording_position(std::size_t reference_sample) const;
};
inline constexpr double loss_level = 0.01;  // -40 dB
inline constexpr std::size_t shortest_loss = 48;
comparison compare(std::span<const float> recording, std::span<const float> reference,
                   std::size_t from = 0, double level = loss_level,
                   std::size_t shortest = shortest_loss);

// A stream that should equal the reference by its samples (the program's
// own stream, or a player's of the reference's WAV, on a server that neither
// resamples nor mixes it with anything but silence), judged sample for
// sample at whole lags: from the reference's first sound (or `from`) to 0.2 s
// after its last, each reference sample must arrive bit for bit. Where it
// does not, either the sound paused (the recording holds a stretch of zeros,
// or of the last sample held, and then the rest of the reference exactly) or
// it was damaged: a stretch of the reference that did not arrive as it was,
// counted for its own length (a cut as the samples left out, a stretch
// played twice as its length, a wrong stretch as the longer of what it
// replaced and its own sound), after which the walk takes up the reference
// where the recording follows it again (within 2 s back and 10 s on).
struct exact_comparison {
  bool aligned = false;  // the start of the reference is in the recording, exactly
  // Recording sample = reference sample + lag, the lag in force from each
  // reference sample on (the first at the start): it grows by each pause.
  struct lag_from {
    std::size_t reference_first = 0;
    std::ptrdiff_t lag = 0;
    bool operator==(const lag_from&) const = default;
  };
  std::vector<lag_from> lags;
  std::vector<loss> pauses;  // `first`: the reference sample the sound waited before
  std::vector<loss> damage;
  double paused_milliseconds() const;
  double damaged_milliseconds() const;
  // Where reference sample `reference_sample` is in the recording (-1 when
  // nothing aligned).
  std::ptrdiff_t recording_position(std::size_t reference_sample) const;
};
// From reference sample `exact_until` on (where the render's own stream has
// ended and its decay below -60 dBFS goes on to rest), any sample below
// -60 dBFS matches one below it: a decay past hearing is judged by its level.
exact_comparison compare_exact(std::span<const float> recording, std::span<const float> reference,
                               std::size_t from = 0,
                               std::size_t exact_until = static_cast<std::size_t>(-1));
// "exact", or "paused N time(s), T ms; damaged N time(s), D ms: L ms at S s, ...".
std::string describe_exact(const exact_comparison& found);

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
// The same over the whole of `part`.
double pitch_hz_over(std::span<const float> stream, span part);

// The samples of a recording: a WAV file's data chunk (32-bit float), or
// the whole file when it has no RIFF header. An unfinished data chunk (a
// length of 0, or past the end) runs to the end of the file.
std::vector<float> read_samples(const std::string& path);
// A 48 kHz mono 32-bit float WAV file of `samples`; false when writing failed.
bool write_wav(const std::string& path, std::span<const float> samples);

// A recorded run in figures, against the reference stream of the same file:
// its sounds, their lengths and pitch, its losses, its end step.
struct verdict {
  std::vector<span> sounds;
  std::vector<double> pitch_hz;  // per sound
  comparison against_reference;
  float end_step = 0;
  std::size_t loss_count() const { return against_reference.losses.size(); }
};
verdict judge(std::span<const float> recording, std::span<const float> reference,
              std::size_t from = 0);
// "no loss", or "N loss(es), T ms in all: L ms at S s, ...".
std::string describe_losses(const comparison& found);
std::string describe(const verdict& found);

}  // namespace stream_analysis
