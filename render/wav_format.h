// The WAV file that sonolist-render writes: 48 kHz, mono, 32-bit IEEE float.
// Float keeps the renderer's quality (its stray lines lie below -100 dBFS)
// and cannot clip: a band-limited step overshoots full scale by some 9 %.
// The plain format tag 3 says all there is to say about mono float samples,
// so the header has no WAVE_FORMAT_EXTENSIBLE part; as for every format but
// integer PCM, a fact chunk gives the number of samples.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace wav_format {

// RIFF header, fmt chunk of 18 bytes (extension size 0), fact chunk, data
// chunk header.
inline constexpr std::size_t header_bytes = 12 + 8 + 18 + 8 + 4 + 8;
inline constexpr std::uint32_t bytes_per_sample = 4;

// The RIFF size (the file less its first 8 bytes) is a 32-bit field.
inline constexpr std::uint64_t max_samples =
    (std::uint64_t{0xFFFFFFFF} - (header_bytes - 8)) / bytes_per_sample;

// The header for `samples` samples (at most max_samples), data to follow.
std::array<std::uint8_t, header_bytes> header(std::uint64_t samples);

}  // namespace wav_format
