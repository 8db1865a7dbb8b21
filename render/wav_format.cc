#include "render/wav_format.h"

#include <cstring>

#include "pc/sample_sink.h"

namespace wav_format {
namespace {

constexpr std::uint16_t ieee_float = 3;

class little_endian_writer {
 public:
  explicit little_endian_writer(std::array<std::uint8_t, header_bytes>& bytes) : bytes_(bytes) {}
  void text(const char (&four)[5]) {
    std::memcpy(&bytes_[at_], four, 4);
    at_ += 4;
  }
  void u16(std::uint16_t value) { put(value, 2); }
  void u32(std::uint32_t value) { put(value, 4); }

 private:
  void put(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bytes_[at_++] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  std::array<std::uint8_t, header_bytes>& bytes_;
  std::size_t at_ = 0;
};

}  // namespace

std::array<std::uint8_t, header_bytes> header(std::uint64_t samples) {
  const auto data_bytes = static_cast<std::uint32_t>(samples * bytes_per_sample);
  std::array<std::uint8_t, header_bytes> bytes{};
  little_endian_writer out(bytes);
  out.text("RIFF");
  out.u32(static_cast<std::uint32_t>(header_bytes - 8) + data_bytes);
  out.text("WAVE");
  out.text("fmt ");
  out.u32(18);
  out.u16(ieee_float);
  out.u16(1);
  out.u32(pc::output_hz);
  out.u32(pc::output_hz * bytes_per_sample);
  out.u16(bytes_per_sample);
  out.u16(8 * bytes_per_sample);
  out.u16(0);
  out.text("fact");
  out.u32(4);
  out.u32(static_cast<std::uint32_t>(samples));
  out.text("data");
  out.u32(data_bytes);
  return bytes;
}

}  // namespace wav_format
