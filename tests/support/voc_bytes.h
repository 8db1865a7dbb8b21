// Builds Creative Voice File bytes for tests, block by block, including
// malformed ones (any type code, any length, any payload).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace voc_bytes {

// The sample byte at offset `index` of a sound built by `builder::sound`, so
// tests can check where each delivered piece came from.
inline std::uint8_t sample_at(std::size_t index) {
  return static_cast<std::uint8_t>((index * 7 + 3) & 0xFF);
}

class builder {
 public:
  using bytes = std::vector<std::uint8_t>;

  builder& header(std::uint16_t data_offset = 26, std::uint8_t version_minor = 0x0A,
                  std::uint8_t version_major = 0x01, std::uint8_t check_low = 0x29,
                  std::uint8_t check_high = 0x11) {
    const std::string id = "Creative Voice File\x1A";
    content_.insert(content_.end(), id.begin(), id.end());
    u16(data_offset);
    content_.push_back(version_minor);
    content_.push_back(version_major);
    content_.push_back(check_low);
    content_.push_back(check_high);
    return *this;
  }

  builder& raw(const bytes& more) {
    // Byte by byte: g++ 12 at -O3 takes a range insert into an empty vector
    // for an out-of-bounds copy (-Warray-bounds) and fails the release build.
    for (const std::uint8_t byte : more) content_.push_back(byte);
    return *this;
  }

  builder& u8(std::uint8_t value) {
    content_.push_back(value);
    return *this;
  }

  builder& u16(std::uint16_t value) {
    content_.push_back(static_cast<std::uint8_t>(value & 0xFF));
    content_.push_back(static_cast<std::uint8_t>(value >> 8));
    return *this;
  }

  builder& u24(std::uint32_t value) {
    for (int shift = 0; shift < 24; shift += 8) {
      content_.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
    }
    return *this;
  }

  // A block with any type code, length field and payload.
  builder& block(std::uint8_t type, std::uint32_t length, const bytes& payload) {
    return u8(type).u24(length).raw(payload);
  }

  builder& sound(std::uint8_t time_constant, std::uint8_t packing, std::size_t samples) {
    u8(1).u24(static_cast<std::uint32_t>(samples + 2)).u8(time_constant).u8(packing);
    append_samples(samples);
    return *this;
  }

  builder& continuation(std::size_t samples) {
    u8(2).u24(static_cast<std::uint32_t>(samples));
    append_samples(samples);
    return *this;
  }

  builder& silence(std::uint16_t periods_less_one, std::uint8_t time_constant) {
    return u8(3).u24(3).u16(periods_less_one).u8(time_constant);
  }

  builder& marker(std::uint16_t number) { return u8(4).u24(2).u16(number); }

  builder& text(const std::string& characters) {
    u8(5).u24(static_cast<std::uint32_t>(characters.size() + 1));
    content_.insert(content_.end(), characters.begin(), characters.end());
    return u8(0);
  }

  builder& start_repeat(std::uint16_t count) { return u8(6).u24(2).u16(count); }
  builder& end_repeat() { return u8(7).u24(0); }
  builder& terminator() { return u8(0); }

  // Keeps only the first `count` bytes, for files cut short.
  builder& cut(std::size_t count) {
    content_.resize(count);
    return *this;
  }

  const bytes& get() const { return content_; }
  std::size_t size() const { return content_.size(); }

 private:
  void append_samples(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) content_.push_back(sample_at(i));
  }

  bytes content_;
};

// One block of a file as it stands in the bytes: its type code, its length
// field and where its payload starts.
struct block_at {
  std::uint8_t type = 0;
  std::uint32_t length = 0;
  std::size_t payload = 0;
  bool operator==(const block_at&) const = default;
};

// The blocks of a file with a 26-byte header, up to and including the
// terminator; it stops early at a block that runs past the end.
inline std::vector<block_at> blocks_of(const std::vector<std::uint8_t>& file) {
  std::vector<block_at> found;
  std::size_t at = 26;
  while (at < file.size()) {
    block_at next{.type = file[at], .length = 0, .payload = at + 1};
    if (next.type == 0) {
      found.push_back(next);
      break;
    }
    if (at + 4 > file.size()) break;
    next.length =
        static_cast<std::uint32_t>(file[at + 1] | (file[at + 2] << 8) | (file[at + 3] << 16));
    next.payload = at + 4;
    found.push_back(next);
    at = next.payload + next.length;
  }
  return found;
}

// A file with every kind of block, each once: a sound of 30 bytes and its
// continuation of 10, a silence, a marker, a text, a repeat and its end.
inline builder every_kind() {
  return builder()
      .header()
      .sound(156, 0, 30)
      .continuation(10)
      .silence(999, 156)
      .marker(5)
      .text("Hello")
      .start_repeat(2)
      .end_repeat()
      .terminator();
}

// Every kind of block and every packing, with the edge values of the fields
// the report prints (the largest marker and repeat count, an empty sound).
inline builder every_kind_and_packing() {
  return builder()
      .header()
      .sound(156, 0, 3)
      .silence(99, 156)
      .marker(40000)
      .text("Hello")
      .start_repeat(65535)
      .sound(131, 1, 4)
      .continuation(2)
      .end_repeat()
      .sound(0, 2, 0)
      .sound(225, 3, 1)
      .terminator();
}

}  // namespace voc_bytes
