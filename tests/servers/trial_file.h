// VOC files for the sound-server checks: sine tones at one of the sample
// rates the format stores exactly (8000, 11111, 22222 and the like) and
// silences, with what the program reports for them, how long each part lasts
// on the emulated PC and when each report line's block starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace trial_file {

inline constexpr std::int32_t rate_hz = 8000;
inline constexpr double timer_hz = 1193180.0;
// The longest piece the reader hands on from one sound block.
inline constexpr std::size_t piece_samples = 20000;

// The rate a block written at `hz` reads back at: 1,000,000 div (256 - TC)
// for the nearest time constant TC (8000, 11111 and 22222 read back as they are).
std::int32_t stored_rate(std::int32_t hz);
// The emulated length of `samples` unpacked samples at `hz`: each piece of up
// to 20000 is halved to (n - 1) / 2 bytes of two levels, and each level holds
// the speaker for 1193180 / RATE cycles (149 at 8000, whole cycles).
double sound_seconds(std::size_t samples, std::int32_t hz = rate_hz);
// A silence of `periods` sample periods: DURATION is 4096 * periods / RATE
// (whole 1/4096 s), and it lasts DURATION / 4096 s.
double silence_seconds(std::uint32_t periods, std::int32_t hz = rate_hz);
// A level lasts whole cycles (149 rather than 1193180 / 8000 = 149.1475), so
// every tone plays that much higher.
double played_hz(double hz, std::int32_t rate = rate_hz);

class builder {
 public:
  // A sine of `seconds` (whole samples) at `hz`, amplitude 60 around 128,
  // stored at `rate`.
  builder& tone(double seconds, double hz, std::int32_t rate = rate_hz);
  // A flat sound of `seconds` at level 128, each of `clicks` (in seconds from
  // its start) one sample at 255.
  builder& clicks(double seconds, const std::vector<double>& clicks);
  // Silence of `seconds` (whole sample periods at `rate`, at most 65536).
  builder& silence(double seconds, std::int32_t rate = rate_hz);

  // Writes the file with the program's own VOC writer; false when that failed.
  bool write(const std::string& path) const;

  // What the program writes on standard output for the file.
  std::string report() const;
  // Emulated lengths of the sounds and of the silences, in order.
  const std::vector<double>& sound_lengths() const { return sounds_; }
  const std::vector<double>& silence_lengths() const { return silences_; }
  // Where each report line's block starts on the emulated PC, in seconds from
  // the first sound's start, one a line in the order of the report (a
  // piece of a long sound starts where the piece before it ends).
  const std::vector<double>& line_starts() const { return line_starts_; }
  // The whole file's emulated length.
  double seconds() const;
  // The tone of the first sound as the emulated PC plays it.
  double pitch_hz() const { return pitch_hz_; }

 private:
  struct block {
    std::int32_t rate = rate_hz;
    std::vector<std::uint8_t> samples;  // none for a silence
    std::uint32_t silence_periods = 0;
  };
  void sound(const std::vector<std::uint8_t>& samples, std::int32_t rate);

  std::vector<block> blocks_;
  std::string report_;
  std::vector<double> sounds_;
  std::vector<double> silences_;
  std::vector<double> line_starts_;
  double pitch_hz_ = 0;
};

// `count` tones and the silences between them, filling about `seconds`: the
// rates 8000, 11111 and 22222 in turn, pitches from 220 Hz to 1.2 kHz, sounds
// of 1 to 8 units and silences of 1 to 7 (a unit is 0.2 s for 24 sounds in
// 40 s; the longer sounds at the higher rates come in several pieces, so in
// several report lines), in an order fixed for every build.
builder mixed(int count, double seconds);

}  // namespace trial_file
