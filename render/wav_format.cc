/*
 * Forms the headers and the 16-bit sample bytes of mono WAV output. Both header functions
 * instantiate one template, whose format argument settles at compile time which chunks are present
 * and how long the array is. A header depends only on the sample count, whereas the encoder
 * carries its generator state and clip count from one call to the next.
 */
#include "render/wav_format.h"

#include <cmath>
#include <cstring>

#include "pc/sample_sink.h"

namespace render {
namespace {

constexpr std::uint16_t integer_pcm = 1;
constexpr std::uint16_t ieee_float = 3;

template <std::size_t size>
class little_endian_writer {
 public:
  explicit little_endian_writer(std::array<std::uint8_t, size>& bytes) : bytes_(bytes) {}
  // Takes a four-letter literal with its terminating null, which is not copied.
  void text(const char (&four)[5]) {
    std::memcpy(&bytes_[at_], four, 4);
    at_ += 4;
  }
  void u16(std::uint16_t value) { put(value, 2); }
  void u32(std::uint32_t value) { put(value, 4); }

 private:
  void put(std::uint32_t value, int count) {
    // Shifting puts the lowest byte first whatever the host's byte order: 0x0102 as two bytes
    // gives 02 01.
    for (int i = 0; i < count; ++i) bytes_[at_++] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  std::array<std::uint8_t, size>& bytes_;
  std::size_t at_ = 0;
};

// What sets one encoding's header apart. Every format but integer PCM has
// the fmt chunk's extension size and a fact chunk with the sample count.
struct format_fields {
  std::uint16_t tag;
  std::uint32_t bytes_per_sample;
};

template <format_fields format, std::size_t size>
std::array<std::uint8_t, size> header(std::uint64_t samples) {
  constexpr bool extended = format.tag != integer_pcm;
  // With the extension and fact chunk this comes to 58 bytes, without them to 44.
  static_assert(size == 12 + 8 + (extended ? 18 + 8 + 4 : 16) + 8, "the header's chunks fill it");
  // The cast keeps 32 bits, so the caller must hold `samples` within most_samples(); the sum for
  // the RIFF size then fits too.
  const auto data_bytes = static_cast<std::uint32_t>(samples * format.bytes_per_sample);
  std::array<std::uint8_t, size> bytes{};
  little_endian_writer out(bytes);
  out.text("RIFF");
  out.u32(static_cast<std::uint32_t>(size - 8) + data_bytes);
  out.text("WAVE");
  out.text("fmt ");
  out.u32(extended ? 18 : 16);
  out.u16(format.tag);
  out.u16(1);
  out.u32(pc::output_hz);
  out.u32(pc::output_hz * format.bytes_per_sample);
  out.u16(static_cast<std::uint16_t>(format.bytes_per_sample));
  out.u16(static_cast<std::uint16_t>(8 * format.bytes_per_sample));
  if constexpr (extended) {
    out.u16(0);
    out.text("fact");
    out.u32(4);
    out.u32(static_cast<std::uint32_t>(samples));
  }
  out.text("data");
  out.u32(data_bytes);
  return bytes;
}

}  // namespace

std::array<std::uint8_t, f32_header_bytes> f32_header(std::uint64_t samples) {
  return header<format_fields{ieee_float, f32_bytes_per_sample}, f32_header_bytes>(samples);
}

std::array<std::uint8_t, s16_header_bytes> s16_header(std::uint64_t samples) {
  return header<format_fields{integer_pcm, s16_bytes_per_sample}, s16_header_bytes>(samples);
}

// xorshift64*: the top 24 bits as a fraction of one.
double s16_encoder::uniform() {
  // The state must never be zero, since these steps would keep it there; the seed is not.
  state_ ^= state_ >> 12;
  state_ ^= state_ << 25;
  state_ ^= state_ >> 27;
  // The shift by 40 leaves 24 bits and the divisor is 2 to the 24th, so the result is at least 0
  // and below 1.
  return static_cast<double>((state_ * 0x2545F4914F6CDD1Du) >> 40) / 16777216.0;
}

void s16_encoder::encode(std::span<const float> samples, std::vector<std::uint8_t>& bytes) {
  for (const float sample : samples) {
    const double dither = uniform() - uniform();
    double level = std::floor(static_cast<double>(sample) * 32768.0 + dither + 0.5);
    // Written as a negation so that NaN, which fails both comparisons, is caught as well and
    // becomes -32768. A sample of 1.0 with no dither gives 32768, one step too high, and is
    // clipped to 32767.
    if (!(level <= 32767.0 && level >= -32768.0)) {
      level = level > 0 ? 32767.0 : -32768.0;
      ++clipped_;
    }
    const auto code = static_cast<std::uint16_t>(static_cast<std::int16_t>(level));
    bytes.push_back(static_cast<std::uint8_t>(code & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(code >> 8));
  }
}

}  // namespace render
