/*
 * Builds sound files for the tests and predicts what playing them should give. Each call that adds
 * a sound or a silence stores a block and at once extends the report text, the start time of each
 * report line and the lists of emulated lengths. All of these derive from the same rounded rates
 * and durations, so the predictions follow the stored values, not the requested ones. Blocks are
 * kept in call order, and writing them out leaves the builder unchanged.
 */
#include "tests/servers/trial_file.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <numbers>

#include "dosio/dos_services.h"
#include "host/host_dos.h"
#include "voc/voc_io.h"
#include "voc/voc_writer.h"

namespace trial_file {
namespace {

// The division drops the fraction, so a level never lasts longer than the stored rate asks and may
// be slightly shorter.
std::int32_t period_cycles(std::int32_t rate) {
  return static_cast<std::int32_t>(timer_hz) / stored_rate(rate);
}

// The block report's line for `count` unpacked samples at `rate`: numbers
// with a leading blank, as the program's images print them.
std::string sound_line(std::size_t count, std::int32_t rate) {
  return "\r\nsound  " + std::to_string(count) + "@ " + std::to_string(stored_rate(rate)) +
         " UNPACKED";
}

// Seconds to four decimals, a half rounded up, the whole part right-aligned
// in seven places.
std::string silence_line(std::int32_t duration) {
  // Adding 2048, half the divisor, rounds to nearest: a duration of 2048 gives 20482048 / 4096 =
  // 5000, printed as 0.5000.
  const std::int64_t ten_thousandths = (std::int64_t{duration} * 10000 + 2048) / 4096;
  std::string whole = std::to_string(ten_thousandths / 10000);
  std::string decimals = std::to_string(ten_thousandths % 10000);
  decimals.insert(0, 4 - decimals.size(), '0');
  // The min keeps the unsigned subtraction from wrapping when the whole part has more than seven
  // digits.
  whole.insert(0, 7 - std::min<std::size_t>(whole.size(), 7), ' ');
  return "\r\nsilence " + whole + "." + decimals;
}

// Truncates to whole 1/4096 s; the product needs 64 bits, as 32 signed ones overflow from 524288
// periods on.
std::int32_t silence_duration(std::uint32_t periods, std::int32_t rate) {
  return static_cast<std::int32_t>(std::int64_t{periods} * 4096 / stored_rate(rate));
}

// Pieces of 7 and of 8 samples both give 6 levels, and one sample gives none. The piece must not
// be empty, or the subtraction wraps.
std::size_t levels_of(std::size_t piece) {
  return 2 * ((piece - 1) / 2);
}

}  // namespace

// Rounds the period to whole microseconds and divides back: 44100 becomes 23 us and so 43478,
// while 8000 (125 us) stays as it is.
std::int32_t stored_rate(std::int32_t hz) {
  const auto period_us = static_cast<std::int32_t>(std::lround(1e6 / hz));
  return 1000000 / period_us;
}

// Counted piece by piece, because each piece loses its own one or two samples; one count over the
// whole sound would come out too long.
double sound_seconds(std::size_t samples, std::int32_t hz) {
  std::uint64_t levels = 0;
  for (std::size_t left = samples; left > 0; left -= std::min(left, piece_samples)) {
    levels += levels_of(std::min(left, piece_samples));
  }
  return static_cast<double>(levels * static_cast<std::uint64_t>(period_cycles(hz))) / timer_hz;
}

double silence_seconds(std::uint32_t periods, std::int32_t hz) {
  return silence_duration(periods, hz) / 4096.0;
}

double played_hz(double hz, std::int32_t rate) {
  return hz * (timer_hz / period_cycles(rate)) / stored_rate(rate);
}

builder& builder::tone(double seconds, double hz, std::int32_t rate) {
  const auto count = static_cast<std::size_t>(std::lround(seconds * rate));
  std::vector<std::uint8_t> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double phase = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
    samples[i] = static_cast<std::uint8_t>(std::lround(128 + 60 * std::sin(phase)));
  }
  sound(samples, rate);
  // Only the first tone sets the pitch; later ones leave it alone.
  if (pitch_hz_ == 0) pitch_hz_ = played_hz(hz, rate);
  return *this;
}

builder& builder::clicks(double seconds, const std::vector<double>& clicks) {
  std::vector<std::uint8_t> samples(static_cast<std::size_t>(std::lround(seconds * rate_hz)), 128);
  for (const double at : clicks) {
    // A click at or past the end makes at() throw.
    samples.at(static_cast<std::size_t>(std::lround(at * rate_hz))) = 255;
  }
  sound(samples, rate_hz);
  return *this;
}

void builder::sound(const std::vector<std::uint8_t>& samples, std::int32_t rate) {
  // Read before this sound joins the totals, so it is the end of everything added so far.
  double start = seconds();
  for (std::size_t left = samples.size(); left > 0; left -= std::min(left, piece_samples)) {
    const std::size_t piece = std::min(left, piece_samples);
    report_ += sound_line(piece, rate);
    line_starts_.push_back(start);
    start += sound_seconds(piece, rate);
  }
  sounds_.push_back(sound_seconds(samples.size(), rate));
  // The samples stay in one block, although the report has a line for each piece.
  blocks_.push_back({.rate = rate, .samples = samples, .silence_periods = 0});
}

builder& builder::silence(double seconds_long, std::int32_t rate) {
  const auto periods = static_cast<std::uint32_t>(std::lround(seconds_long * rate));
  // Must come before the new length is stored, or the line would start at the silence's end.
  line_starts_.push_back(seconds());
  report_ += silence_line(silence_duration(periods, rate));
  silences_.push_back(silence_seconds(periods, rate));
  blocks_.push_back({.rate = rate, .samples = {}, .silence_periods = periods});
  return *this;
}

bool builder::write(const std::string& path) const {
  // The provider stays installed after the call: it must outlive it.
  static host::dos_services dos_services;
  dos::install(dos_services);
  try {
    VOC_IO::VOC_FILE file;
    VOC_IO::CREATE(path, file);
    for (const block& each : blocks_) {
      // A block without samples is a silence.
      if (each.samples.empty()) {
        VOC_IO::WRITE_SILENCE(file, static_cast<std::int32_t>(each.silence_periods), each.rate);
      } else {
        VOC_IO::WRITE_SOUND(file, each.rate, VOC_DATA::PACKING::UNPACKED, each.samples);
      }
    }
    VOC_IO::CLOSE(file);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

std::string builder::report() const {
  // Each line begins with its line break, so the closing one is added here and more blocks can
  // still follow.
  return report_ + "\r\n";
}

double builder::seconds() const {
  double total = 0;
  for (const double each : sounds_) total += each;
  for (const double each : silences_) total += each;
  return total;
}

builder mixed(int count, double seconds) {
  constexpr std::int32_t rates[] = {8000, 11111, 22222};
  constexpr double pitches_hz[] = {440, 660, 330, 880, 550, 1200, 220, 770, 495, 990, 275};
  // Relative lengths, in a pattern that no whole number of periods repeats
  // within the file: sounds of 1 to 8, silences of 1 to 7 units.
  double units = 0;
  // The sum must use the same length formulas as the loop below, or the file misses its total. For
  // 24 sounds it is 108 + 89 = 197 units, about 0.2 s each in 40 s; no silence follows the last
  // sound.
  for (int i = 0; i < count; ++i) units += 1 + (i * 5) % 8 + (i + 1 < count ? 1 + (i * 3) % 7 : 0);
  const double unit = seconds / units;
  builder file;
  for (int i = 0; i < count; ++i) {
    const std::int32_t rate = rates[i % 3];
    file.tone(unit * (1 + (i * 5) % 8), pitches_hz[i % std::size(pitches_hz)], rate);
    if (i + 1 < count) file.silence(unit * (1 + (i * 3) % 7), rate);
  }
  return file;
}

}  // namespace trial_file
