// The layout of a Creative Voice File and the values its fields may take. The
// reader checks files against these facts and the writer makes files from
// them, so that every file written is one the reader accepts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace voc_format {

// The header: the identification text with its end-of-text byte, then five
// fields at fixed offsets. 16-bit fields store their low byte first.
inline constexpr std::string_view identification = "Creative Voice File\x1A";
inline constexpr std::size_t data_offset_at = 20;  // 16 bits: where the first block starts
inline constexpr std::size_t version_minor_at = 22;
inline constexpr std::size_t version_major_at = 23;
inline constexpr std::size_t check_low_at = 24;
inline constexpr std::size_t check_high_at = 25;
inline constexpr std::uint16_t header_size = 26;
static_assert(identification.size() == data_offset_at);
static_assert(check_high_at + 1 == header_size);

// Each check byte completes a version byte to a fixed sum. The sums are of the
// two byte values as numbers, so a pair whose sum passes 255 never matches.
inline constexpr std::uint8_t check_sum_low = 0x33;   // version_minor + check_low
inline constexpr std::uint8_t check_sum_high = 0x12;  // version_major + check_high

// The version that the writer puts in its header, 1.10, and its check bytes.
inline constexpr std::uint8_t version_major = 1;
inline constexpr std::uint8_t version_minor = 10;
inline constexpr std::uint8_t check_low = check_sum_low - version_minor;
inline constexpr std::uint8_t check_high = check_sum_high - version_major;

// Every block but the terminator has, after its type code, the length of what
// follows in a 24-bit field.
inline constexpr std::uint16_t length_bytes = 3;
inline constexpr std::int32_t longest_block = (std::int32_t{1} << (8 * length_bytes)) - 1;

// A sound block's time constant and packing byte come before its samples.
inline constexpr std::int32_t sound_prefix = 2;

// A time constant TC gives sample periods of 256 - TC microseconds, and the
// rate in samples per second is 1,000,000 div that period.
inline constexpr std::int32_t microseconds_per_second = 1'000'000;
constexpr std::int32_t period_of(std::uint8_t time_constant) {
  return 256 - time_constant;
}
constexpr std::int32_t rate_of(std::uint8_t time_constant) {
  return microseconds_per_second / period_of(time_constant);
}

// The rates accepted run from that of time constant 0 to the largest that a
// block record's 16-bit RATE holds; highest_time_constant is the last time
// constant whose rate lies in that range.
inline constexpr std::int32_t lowest_rate = 3906;
inline constexpr std::int32_t highest_rate = 32767;
inline constexpr std::uint8_t highest_time_constant = 225;
static_assert(rate_of(0) == lowest_rate);
static_assert(rate_of(highest_time_constant) <= highest_rate);
static_assert(rate_of(highest_time_constant + 1) > highest_rate);

// A silence block: the number of sample periods less one in 16 bits, then the
// time constant.
inline constexpr std::int32_t silence_length = 3;
inline constexpr std::int32_t most_silence_periods = 65536;

// A marker block holds its 16-bit number.
inline constexpr std::int32_t marker_length = 2;
inline constexpr std::int32_t lowest_marker = 1;
inline constexpr std::int32_t highest_marker = 65534;

// A text block holds its characters and then this byte.
inline constexpr std::uint8_t text_end = 0;
inline constexpr std::int32_t text_end_length = 1;

// A start-of-repeat block holds its 16-bit repeat count; the end of a repeat
// holds nothing.
inline constexpr std::int32_t repeat_length = 2;
inline constexpr std::int32_t fewest_repeats = 1;
inline constexpr std::int32_t most_repeats = 65535;
inline constexpr std::int32_t end_repeat_length = 0;

}  // namespace voc_format
