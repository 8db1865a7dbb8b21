// The WAV files that sonolist-render writes: 48 kHz, mono, in one of two
// encodings.
// - f32, 32-bit IEEE float (the default): keeps the renderer's quality (its
//   stray lines lie below -100 dBFS) and cannot clip, though a band-limited
//   step overshoots full scale by some 9 %. The plain format tag 3 says all
//   there is to say about mono float samples, so the header has no
//   WAVE_FORMAT_EXTENSIBLE part; as for every format but integer PCM, a fact
//   chunk gives the number of samples.
// - s16, 16-bit integer PCM, for readers that take nothing else: each sample
//   scaled by 32768 with triangular dither of +-1 step from a generator of
//   fixed seed, so that one input always gives the same bytes; what lies past
//   full scale is clipped and counted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace render {

enum class encoding { f32, s16 };

// f32: RIFF header, fmt chunk of 18 bytes (extension size 0), fact chunk,
// data chunk header.
inline constexpr std::size_t f32_header_bytes = 12 + 8 + 18 + 8 + 4 + 8;
inline constexpr std::uint32_t f32_bytes_per_sample = 4;
// s16: RIFF header, fmt chunk of 16 bytes, data chunk header.
inline constexpr std::size_t s16_header_bytes = 12 + 8 + 16 + 8;
inline constexpr std::uint32_t s16_bytes_per_sample = 2;

// The RIFF size (the file less its first 8 bytes) is a 32-bit field.
inline constexpr std::uint64_t f32_max_samples =
    (std::uint64_t{0xFFFFFFFF} - (f32_header_bytes - 8)) / f32_bytes_per_sample;
inline constexpr std::uint64_t s16_max_samples =
    (std::uint64_t{0xFFFFFFFF} - (s16_header_bytes - 8)) / s16_bytes_per_sample;

inline constexpr std::uint64_t most_samples(encoding format) {
  return format == encoding::f32 ? f32_max_samples : s16_max_samples;
}

// The header for `samples` samples (at most the encoding's most), data to
// follow.
std::array<std::uint8_t, f32_header_bytes> f32_header(std::uint64_t samples);
std::array<std::uint8_t, s16_header_bytes> s16_header(std::uint64_t samples);

// The s16 samples of a float stream, piece by piece: the dither goes on from
// one piece to the next.
class s16_encoder {
 public:
  // Appends the little-endian samples of `samples` to `bytes`.
  void encode(std::span<const float> samples, std::vector<std::uint8_t>& bytes);
  // How many samples were past full scale, so clipped.
  std::uint64_t clipped() const { return clipped_; }

 private:
  double uniform();
  std::uint64_t state_ = 0x9E3779B97F4A7C15u;
  std::uint64_t clipped_ = 0;
};

}  // namespace render
