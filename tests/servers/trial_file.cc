/*
 * Builds a VOC file of tones, clicks and silences while working out what playing it should give:
 * the block report's text, the pitch, and the length of each sound and silence. Each call appends
 * one block to the file and its expected figures to the running report and lists, so call order is
 * file order. Lengths come from whole timer periods or 1/4096 s units instead of the requested
 * seconds, so they carry the same rounding as playback.
 */
#include "tests/servers/trial_file.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>

namespace trial_file {
namespace {

constexpr std::uint32_t period_cycles = static_cast<std::uint32_t>(timer_hz) / rate_hz;

// The block report's line for `count` unpacked samples at rate_hz: numbers
// with a leading blank, as the program's images print them.
std::string sound_line(std::size_t count) {
  return "\r\nsound  " + std::to_string(count) + "@ " + std::to_string(rate_hz) + " UNPACKED";
}

// Seconds to four decimals, a half rounded up, the whole part right-aligned
// in seven places.
std::string silence_line(std::int32_t duration) {
  // Adding 2048, half the divisor, rounds to nearest: a duration of 1 gives 12048 / 4096 = 2,
  // printed as 0.0002 once the decimals are zero-filled.
  const std::int64_t ten_thousandths = (std::int64_t{duration} * 10000 + 2048) / 4096;
  std::string whole = std::to_string(ten_thousandths / 10000);
  std::string decimals = std::to_string(ten_thousandths % 10000);
  decimals.insert(0, 4 - decimals.size(), '0');
  whole.insert(0, 7 - std::min<std::size_t>(whole.size(), 7), ' ');
  return "\r\nsilence " + whole + "." + decimals;
}

// In units of 1/4096 s, rounded down: 4000 periods at 8000 Hz give 2048. The product needs 64 bits
// from 1048576 periods on.
std::int32_t silence_duration(std::uint32_t periods) {
  return static_cast<std::int32_t>(std::int64_t{periods} * 4096 / rate_hz);
}

}  // namespace

double sound_seconds(std::size_t samples) {
  std::uint64_t levels = 0;
  for (std::size_t left = samples; left > 0; left -= std::min(left, piece_samples)) {
    // Each piece counts an even number of levels, short of its sample count by one or two: 8000
    // samples give 7998.
    levels += 2 * ((std::min(left, piece_samples) - 1) / 2);
  }
  return static_cast<double>(levels * period_cycles) / timer_hz;
}

double silence_seconds(std::uint32_t periods) {
  return silence_duration(periods) / 4096.0;
}

// The period is cut to whole cycles, so the pitch comes out at or slightly above `hz`.
double played_hz(double hz) {
  return hz * (timer_hz / period_cycles) / rate_hz;
}

builder::builder() {
  file_.header();
}

builder& builder::tone(double seconds, double hz) {
  const auto count = static_cast<std::size_t>(std::lround(seconds * rate_hz));
  std::vector<std::uint8_t> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double phase = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate_hz;
    samples[i] = static_cast<std::uint8_t>(std::lround(128 + 60 * std::sin(phase)));
  }
  sound(samples);
  // Later tones leave the first one's pitch in place.
  if (pitch_hz_ == 0) pitch_hz_ = played_hz(hz);
  return *this;
}

builder& builder::clicks(double seconds, const std::vector<double>& clicks) {
  std::vector<std::uint8_t> samples(static_cast<std::size_t>(std::lround(seconds * rate_hz)), 128);
  for (const double at : clicks) {
    // A click outside the samples throws std::out_of_range.
    samples.at(static_cast<std::size_t>(std::lround(at * rate_hz))) = 255;
  }
  sound(samples);
  return *this;
}

void builder::sound(const std::vector<std::uint8_t>& samples) {
  const std::size_t count = samples.size();
  // The block length also counts the two bytes ahead of the samples. One block can still span
  // several report lines, one per piece.
  file_.u8(1).u24(static_cast<std::uint32_t>(count + 2)).u8(time_constant).u8(0).raw(samples);
  for (std::size_t left = count; left > 0; left -= std::min(left, piece_samples)) {
    report_ += sound_line(std::min(left, piece_samples));
  }
  sounds_.push_back(sound_seconds(count));
}

builder& builder::silence(double seconds) {
  const auto periods = static_cast<std::uint32_t>(std::lround(seconds * rate_hz));
  // Stored as periods less one in 16 bits, so `periods` must be 1 to 65536.
  file_.silence(static_cast<std::uint16_t>(periods - 1), time_constant);
  report_ += silence_line(silence_duration(periods));
  silences_.push_back(silence_seconds(periods));
  return *this;
}

std::vector<std::uint8_t> builder::bytes() const {
  // Terminating a copy leaves the builder open for more blocks.
  voc_bytes::builder whole = file_;
  return whole.terminator().get();
}

bool builder::write(const std::string& path) const {
  const std::vector<std::uint8_t> content = bytes();
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(content.data()),
            static_cast<std::streamsize>(content.size()));
  return out.good();
}

std::string builder::report() const {
  return report_ + "\r\n";
}

double builder::seconds() const {
  double total = 0;
  for (const double each : sounds_) total += each;
  for (const double each : silences_) total += each;
  return total;
}

}  // namespace trial_file
