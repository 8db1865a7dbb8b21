// VOC files for the sound-server checks: sine tones at 8000 samples per
// second and silences, with what the program reports for them and how long
// each part lasts on the emulated PC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/voc_bytes.h"

namespace trial_file {

// Time constant 131: a sample period of 125 us, 8000 samples per second.
inline constexpr std::uint8_t time_constant = 131;
inline constexpr std::int32_t rate_hz = 8000;
inline constexpr double timer_hz = 1193180.0;
// The longest piece the reader hands on from one sound block.
inline constexpr std::size_t piece_samples = 20000;

// The emulated length of `samples` unpacked samples at rate_hz: each piece
// of up to 20000 is halved to (n - 1) / 2 bytes of two levels, and each level
// holds the speaker for 1193180 / RATE cycles (149, whole cycles).
double sound_seconds(std::size_t samples);
// A silence of `periods` sample periods: DURATION is 4096 * periods / RATE
// (whole 1/4096 s), and it lasts DURATION / 4096 s.
double silence_seconds(std::uint32_t periods);
// A level lasts 149 cycles rather than 1193180 / 8000 = 149.1475, so every
// tone plays that much higher.
double played_hz(double hz);

class builder {
 public:
  builder();
  // A sine of `seconds` (whole samples) at `hz`, amplitude 60 around 128.
  builder& tone(double seconds, double hz);
  // A flat sound of `seconds` at level 128, each of `clicks` (in seconds from
  // its start) one sample at 255.
  builder& clicks(double seconds, const std::vector<double>& clicks);
  // Silence of `seconds` (whole sample periods, at most 65536).
  builder& silence(double seconds);

  std::vector<std::uint8_t> bytes() const;
  // Writes the file; false when that failed.
  bool write(const std::string& path) const;

  // What the program writes on standard output for the file.
  std::string report() const;
  // Emulated lengths of the sounds and of the silences, in order.
  const std::vector<double>& sound_lengths() const { return sounds_; }
  const std::vector<double>& silence_lengths() const { return silences_; }
  // The whole file's emulated length.
  double seconds() const;
  // The tone of the first sound as the emulated PC plays it.
  double pitch_hz() const { return pitch_hz_; }

 private:
  void sound(const std::vector<std::uint8_t>& samples);

  voc_bytes::builder file_;
  std::string report_;
  std::vector<double> sounds_;
  std::vector<double> silences_;
  double pitch_hz_ = 0;
};

}  // namespace trial_file
