#include "examples/demo_voc.h"

#include <algorithm>
#include <array>
#include <span>

#include "voc/voc_io.h"
#include "voc/voc_writer.h"

namespace demo {
namespace {

// A full cycle of phase is 2^32; the table has 1024 steps of it.
constexpr int table_bits = 10;
constexpr std::int64_t full_scale = 32767;
constexpr std::int64_t envelope_scale = 1024;

// sin(x) for x in [0, pi/2] given in units of 2^-30, by its Taylor series in
// fixed point; the terms after x^15 are below 2^-30.
std::int64_t fixed_sine(std::int64_t x) {
  std::int64_t term = x;
  std::int64_t sum = x;
  for (std::int64_t n = 1; n <= 7; ++n) {
    term = -(((term * x) >> 30) * x >> 30) / ((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}

std::array<std::int32_t, 1 << table_bits> make_sine_table() {
  constexpr std::int64_t half_pi = 1686629713;  // pi/2 x 2^30
  constexpr int quarter = (1 << table_bits) / 4;
  std::array<std::int32_t, 1 << table_bits> table{};
  for (int step = 0; step <= quarter; ++step) {
    const std::int64_t value =
        (fixed_sine(half_pi * step / quarter) * full_scale + (1 << 29)) >> 30;
    const auto level = static_cast<std::int32_t>(value);
    table[static_cast<std::size_t>(step)] = level;
    table[static_cast<std::size_t>(2 * quarter - step)] = level;
    table[static_cast<std::size_t>((2 * quarter + step) % (4 * quarter))] = -level;
    table[static_cast<std::size_t>((4 * quarter - step) % (4 * quarter))] = -level;
  }
  return table;
}

std::int64_t sine(std::uint32_t phase) {
  static const auto table = make_sine_table();
  return table[phase >> (32 - table_bits)];
}

std::uint32_t phase_step(std::int64_t millihertz, std::int64_t rate_hz) {
  return static_cast<std::uint32_t>((millihertz << 32) / (rate_hz * 1000));
}

std::uint8_t sample_byte(std::int64_t signed_level) {
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(128 + signed_level, 0, 255));
}

// The speaker plays the differences between neighbouring samples, so a tone
// of amplitude A at f Hz drives it with about A x 2 pi f / rate. An amplitude
// that falls with the frequency keeps every note equally loud there; 18 sample
// steps at the peak is a little more than the playback's starting gain takes
// without clipping, so its gain settles within a few hundredths of a second.
std::int64_t even_amplitude(std::int64_t peak_step, std::int64_t rate_hz, std::int64_t millihertz,
                            std::int64_t largest) {
  return std::min(largest, peak_step * rate_hz * 1'000'000 / (6283 * millihertz));
}

struct note {
  std::int64_t millihertz;
  int eighths;
};

// Equal temperament, A = 440 Hz.
constexpr std::int64_t C5 = 523251, D5 = 587330, E5 = 659255, G5 = 783991, A5 = 880000,
                       C6 = 1046502;
constexpr int eighth_samples = 1100;  // 0.1375 s at 8000 per second

// A quick rise, a slow fall to about 45 %, and a short release to nothing, so
// no note starts or stops with a step (a step would be a click).
std::int64_t note_envelope(int index, int length) {
  constexpr int attack = 64;
  constexpr int release = 160;
  std::int64_t level = index < attack ? envelope_scale * index / attack
                                      : envelope_scale - (envelope_scale - 460) * (index - attack) /
                                                             (length - attack);
  if (index > length - release) level = level * (length - index) / release;
  return level;
}

void append_notes(std::vector<std::uint8_t>& samples, std::span<const note> notes) {
  for (const note& tone : notes) {
    const int length = tone.eighths * eighth_samples;
    const std::int64_t amplitude = even_amplitude(18, tune_rate_hz, tone.millihertz, 100);
    const std::uint32_t step = phase_step(tone.millihertz, tune_rate_hz);
    std::uint32_t phase = 0;
    for (int index = 0; index < length; ++index) {
      // The fundamental with a fifth of its second harmonic, for a rounder tone.
      const std::int64_t wave = sine(phase) + sine(2 * phase) / 5;
      samples.push_back(sample_byte(amplitude * note_envelope(index, length) * wave /
                                    (full_scale * envelope_scale)));
      phase += step;
    }
  }
}

}  // namespace

std::vector<std::uint8_t> tune() {
  static constexpr note melody[] = {{E5, 1}, {G5, 1}, {A5, 2}, {G5, 1}, {E5, 1}, {D5, 2},
                                    {C5, 1}, {D5, 1}, {E5, 1}, {G5, 1}, {E5, 2}, {C5, 3}};
  std::vector<std::uint8_t> samples;
  append_notes(samples, melody);
  return samples;
}

std::vector<std::uint8_t> closing() {
  static constexpr note phrase[] = {{G5, 1}, {C6, 3}};
  std::vector<std::uint8_t> samples;
  append_notes(samples, phrase);
  return samples;
}

// A voice-like glide: a buzz of four harmonics whose pitch rises from 196 Hz
// to 587 Hz and falls back to 294 Hz, with a slight vibrato, faded in and out.
std::vector<std::uint8_t> swoop() {
  constexpr std::int64_t rate = swoop_rate_hz;
  constexpr std::size_t fall_samples = 7718;
  constexpr std::size_t total = swoop_rise_samples + fall_samples;
  constexpr std::int64_t start = 196000, top = 587330, end = 293665;
  constexpr std::size_t fade_in = 220, fade_out = 660;
  std::vector<std::uint8_t> samples;
  samples.reserve(total);
  std::uint32_t phase = 0;
  std::uint32_t vibrato_phase = 0;
  const std::uint32_t vibrato_step = phase_step(5500, rate);
  for (std::size_t index = 0; index < total; ++index) {
    const bool rising = index < swoop_rise_samples;
    const auto along = static_cast<std::int64_t>(rising ? index : index - swoop_rise_samples);
    const auto span = static_cast<std::int64_t>(rising ? swoop_rise_samples : fall_samples);
    const std::int64_t glide =
        rising ? start + (top - start) * along / span : top + (end - top) * along / span;
    // 2.5 % of vibrato either way.
    const std::int64_t millihertz = glide + glide * 25 * sine(vibrato_phase) / (1000 * full_scale);
    // The even harmonics a quarter cycle on, so the differences that the
    // speaker plays swing as far down as up.
    constexpr std::uint32_t quarter_cycle = 1U << 30;
    const std::int64_t wave = sine(phase) + 2 * sine(2 * phase + quarter_cycle) / 5 +
                              sine(3 * phase) / 5 + sine(4 * phase + quarter_cycle) / 10;
    std::int64_t envelope = envelope_scale;
    if (index < fade_in)
      envelope = envelope_scale * static_cast<std::int64_t>(index) / std::int64_t{fade_in};
    if (index >= total - fade_out) {
      envelope = envelope_scale * static_cast<std::int64_t>(total - index) / std::int64_t{fade_out};
    }
    // The four harmonics reach at most 1.13 times the fundamental's
    // amplitude, so 100 keeps every sample inside the byte.
    const std::int64_t amplitude = even_amplitude(9, rate, millihertz, 100);
    samples.push_back(sample_byte(amplitude * envelope * wave / (full_scale * envelope_scale)));
    phase += phase_step(millihertz, rate);
    vibrato_phase += vibrato_step;
  }
  return samples;
}

void write_demo(std::string_view name) {
  const std::vector<std::uint8_t> melody = tune();
  const std::vector<std::uint8_t> glide = swoop();
  const std::vector<std::uint8_t> ending = closing();
  const std::span<const std::uint8_t> whole_glide(glide);

  VOC_IO::VOC_FILE file;
  VOC_IO::CREATE(name, file);
  VOC_IO::WRITE_TEXT(file, "sonolist demo: a tune, a swoop that rises and falls, and a close");
  // Some players take the rate from the first sound and cannot start at a
  // marker or a silence, so the tune comes before them.
  VOC_IO::WRITE_SOUND(file, tune_rate_hz, VOC_DATA::PACKING::UNPACKED, melody);
  VOC_IO::WRITE_MARKER(file, 1);
  VOC_IO::WRITE_SILENCE(file, 0.5);
  VOC_IO::WRITE_MARKER(file, 2);
  VOC_IO::WRITE_REPEAT(file, 2);
  VOC_IO::WRITE_SOUND(file, swoop_rate_hz, VOC_DATA::PACKING::UNPACKED,
                      whole_glide.first(swoop_rise_samples));
  VOC_IO::WRITE_SOUND(file, whole_glide.subspan(swoop_rise_samples));
  VOC_IO::WRITE_END_REPEAT(file);
  VOC_IO::WRITE_SILENCE(file, 2000, tune_rate_hz);
  VOC_IO::WRITE_SOUND(file, tune_rate_hz, VOC_DATA::PACKING::UNPACKED, ending);
  VOC_IO::WRITE_MARKER(file, 3);
  VOC_IO::CLOSE(file);
}

}  // namespace demo
