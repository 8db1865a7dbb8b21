/*
 * Collects rendered samples in memory or streams them to a WAV file. Both sinks append in call
 * order and turn silence into zero samples. The WAV sink writes its header twice: first as a
 * placeholder with no data, then over the same 44 bytes in close(), when the sample count is
 * known.
 */
#include "tests/support/sample_files.h"

#include <array>
#include <cstring>

namespace testing_support {

// Only the first call sets the number; later calls just append, so sample i has number first_ + i
// only if the pieces arrive without gaps.
void memory_sink::start_at(std::uint64_t first) {
  if (started_) return;
  started_ = true;
  first_ = first;
}

void memory_sink::write(std::uint64_t first, std::span<const float> samples, bool /*settled*/) {
  start_at(first);
  samples_.insert(samples_.end(), samples.begin(), samples.end());
}

void memory_sink::silence(std::uint64_t first, std::uint64_t count) {
  start_at(first);
  samples_.resize(samples_.size() + count, 0.0f);
}

namespace {

void put_u32(std::array<char, 44>& header, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    header[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

void put_u16(std::array<char, 44>& header, std::size_t at, std::uint16_t value) {
  header[at] = static_cast<char>(value & 0xFF);
  header[at + 1] = static_cast<char>(value >> 8);
}

}  // namespace

wav_sink::wav_sink(const std::string& path) : file_(path, std::ios::binary | std::ios::trunc) {
  write_header();
}

wav_sink::~wav_sink() {
  close();
}

// The destructor calls this too, so the flag makes a second close do nothing.
void wav_sink::close() {
  if (closed_) return;
  closed_ = true;
  file_.seekp(0);
  write_header();
  file_.close();
}

void wav_sink::write_header() {
  // RIFF with a format chunk for IEEE float (format 3), then the data chunk.
  std::array<char, 44> header{};
  const auto data_bytes = static_cast<std::uint32_t>(count_ * 4);
  std::memcpy(&header[0], "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 plus the data. 1000 samples give
  // 4000 data bytes and a size of 4036.
  put_u32(header, 4, 36 + data_bytes);
  std::memcpy(&header[8], "WAVEfmt ", 8);
  put_u32(header, 16, 16);
  put_u16(header, 20, 3);
  put_u16(header, 22, 1);
  put_u32(header, 24, pc::output_hz);
  put_u32(header, 28, pc::output_hz * 4);
  put_u16(header, 32, 4);
  put_u16(header, 34, 32);
  std::memcpy(&header[36], "data", 4);
  put_u32(header, 40, data_bytes);
  file_.write(header.data(), header.size());
}

void wav_sink::write(std::uint64_t /*first*/, std::span<const float> samples, bool /*settled*/) {
  // Little-endian host: the floats go out as they are held.
  file_.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size_bytes()));
  count_ += samples.size();
}

// Goes out in pieces through write(), which also counts them: 2500 samples become 1024, 1024 and
// 452.
void wav_sink::silence(std::uint64_t /*first*/, std::uint64_t count) {
  static const std::array<float, 1024> zeros{};
  for (std::uint64_t left = count; left > 0;) {
    const std::uint64_t piece = left < zeros.size() ? left : zeros.size();
    write(0, std::span<const float>(zeros.data(), piece), true);
    left -= piece;
  }
}

}  // namespace testing_support
