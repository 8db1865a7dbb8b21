#include "voc/voc_writer.h"

// The writing half of VOC_IO: CREATE and the operations that append blocks.
// CLOSE, shared with the reader, writes the terminator.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "runtime/checked.h"
#include "runtime/operation_stack.h"
#include "voc/voc_format.h"
#include "voc/voc_io.h"

namespace VOC_IO {

using VOC_DATA::BLOCK_TYPE;
using VOC_DATA::PACKING;

namespace {

using voc_format::highest_time_constant;
using voc_format::longest_block;
using voc_format::microseconds_per_second;
using voc_format::most_silence_periods;
using voc_format::period_of;
using voc_format::rate_of;
using voc_format::sound_prefix;

// DOS moves at most this many bytes in one call.
constexpr std::size_t LARGEST_WRITE = 0xFFFF;

// The header of every file made: the first block follows it directly.
constexpr std::array<std::uint8_t, HEADER_SIZE> HEADER = [] {
  std::array<std::uint8_t, HEADER_SIZE> bytes{};
  std::copy(voc_format::identification.begin(), voc_format::identification.end(), bytes.begin());
  bytes[voc_format::data_offset_at] = HEADER_SIZE & 0xFF;
  bytes[voc_format::data_offset_at + 1] = HEADER_SIZE >> 8;
  bytes[voc_format::version_minor_at] = voc_format::version_minor;
  bytes[voc_format::version_major_at] = voc_format::version_major;
  bytes[voc_format::check_low_at] = voc_format::check_low;
  bytes[voc_format::check_high_at] = voc_format::check_high;
  return bytes;
}();

// The time constant whose rate is nearest to rate_hz; of two equally near, the lower.
std::uint8_t time_constant_for(
    std::int32_t rate_hz, runtime::source_location where = runtime::source_location::current()) {
  runtime::in_range(rate_hz, voc_format::lowest_rate, voc_format::highest_rate,
                    runtime::detail::index_32_bit, where);
  std::uint8_t best = 0;
  for (std::uint8_t candidate = 1; candidate <= highest_time_constant; ++candidate) {
    if (std::abs(rate_of(candidate) - rate_hz) < std::abs(rate_of(best) - rate_hz)) {
      best = candidate;
    }
  }
  return best;
}

std::int32_t length_of(std::size_t count) {
  return static_cast<std::int32_t>(count);
}

// A count that cannot be a 32-bit value is shown at the limit.
std::int32_t shown_count(std::size_t count) {
  return static_cast<std::int32_t>(
      std::min<std::size_t>(count, std::numeric_limits<std::int32_t>::max()));
}

// Writes all `count` bytes (none for 0, without asking DOS), in as few DOS
// calls as DOS allows; a short count is a full disk.
void write_all(VOC_FILE& F, const void* bytes, std::size_t count,
               runtime::source_location where = runtime::source_location::current()) {
  const auto* next = static_cast<const std::uint8_t*>(bytes);
  do {
    const auto piece = static_cast<std::uint16_t>(std::min(count, LARGEST_WRITE));
    if (DOS_IO::WRITE(F.FILE, next, piece, where) != piece) runtime::raise(DISK_FULL, where);
    next += piece;
    count -= piece;
  } while (count > 0);
}

void require_created(const VOC_FILE& F,
                     runtime::source_location where = runtime::source_location::current()) {
  if (F.READING || !DOS_IO::IS_OPEN(F.FILE, where)) runtime::raise(STATUS_ERROR, where);
}

void WRITE_BLOCK_HEADER(VOC_FILE& F, BLOCK_TYPE kind, std::int32_t length,
                        runtime::source_location caller = runtime::source_location::current()) {
  runtime::operation guard{"VOC_IO.WRITE_BLOCK_HEADER", caller};
  runtime::in_range(length, 0, longest_block, runtime::detail::index_32_bit);
  const std::array<std::uint8_t, 1 + voc_format::length_bytes> bytes = {
      VOC_DATA::CODE(kind), static_cast<std::uint8_t>(length & 0xFF),
      static_cast<std::uint8_t>((length >> 8) & 0xFF), static_cast<std::uint8_t>(length >> 16)};
  write_all(F, bytes.data(), bytes.size());
}

// A block whose payload is a few bytes held here.
template <std::size_t N>
void write_small_block(VOC_FILE& F, BLOCK_TYPE kind, const std::array<std::uint8_t, N>& payload,
                       runtime::source_location where = runtime::source_location::current()) {
  WRITE_BLOCK_HEADER(F, kind, static_cast<std::int32_t>(N), where);
  write_all(F, payload.data(), N, where);
}

std::array<std::uint8_t, 2> little_endian(std::int32_t value) {
  return {static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>((value >> 8) & 0xFF)};
}

// Continuation blocks for `samples`, at least one.
void write_continuations(VOC_FILE& F, std::span<const std::uint8_t> samples,
                         runtime::source_location where = runtime::source_location::current()) {
  do {
    const std::size_t count = std::min<std::size_t>(samples.size(), longest_block);
    WRITE_BLOCK_HEADER(F, BLOCK_TYPE::VOICE_CONTINUATION, length_of(count), where);
    write_all(F, samples.data(), count, where);
    samples = samples.subspan(count);
  } while (!samples.empty());
}

struct pause {
  std::int32_t periods = 1;
  std::uint8_t time_constant = 0;
};

// The length that READ gives for a pause, in 1/4096 s.
std::int64_t duration_of(const pause& candidate) {
  return (std::int64_t{candidate.periods} * 4096) / rate_of(candidate.time_constant);
}

// The pause nearest to `microseconds`. A pause has two lengths: its true one,
// periods x (256 - TC) microseconds, and the one READ gives, which divides by
// the rate rounded down and so runs up to 0.03 % long at the lowest rates.
// The one chosen is the one whose larger error of the two is smallest, then
// whose true error is smallest; the errors are compared exactly, in units of
// 1/(4096 x 1,000,000) s. Over the whole range (swept in steps of 10 ms) that
// keeps the true length within 127 microseconds and READ's within 1.1 ms.
pause nearest_pause(std::int64_t microseconds) {
  const auto true_error = [&](const pause& p) {
    return std::abs(std::int64_t{p.periods} * period_of(p.time_constant) - microseconds) * 4096;
  };
  const auto read_error = [&](const pause& p) {
    return std::abs(duration_of(p) * microseconds_per_second - microseconds * 4096);
  };
  const auto worse_error = [&](const pause& p) { return std::max(true_error(p), read_error(p)); };
  const auto candidate = [&](std::uint8_t time_constant) {
    const std::int64_t period = period_of(time_constant);
    const std::int64_t periods =
        std::clamp<std::int64_t>((microseconds + period / 2) / period, 1, most_silence_periods);
    return pause{static_cast<std::int32_t>(periods), time_constant};
  };
  pause best = candidate(0);
  for (std::uint8_t time_constant = 1; time_constant <= highest_time_constant; ++time_constant) {
    const pause next = candidate(time_constant);
    if (worse_error(next) < worse_error(best) ||
        (worse_error(next) == worse_error(best) && true_error(next) < true_error(best))) {
      best = next;
    }
  }
  return best;
}

// A length in seconds as the failure report shows it: 1/4096 s, saturated.
std::int32_t shown_seconds(double seconds) {
  if (std::isnan(seconds)) return 0;
  const double units = seconds * 4096;
  if (units >= std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (units <= std::numeric_limits<std::int32_t>::min()) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(units);
}

void write_silence_block(VOC_FILE& F, const pause& length,
                         runtime::source_location where = runtime::source_location::current()) {
  const auto periods_less_one = little_endian(length.periods - 1);
  write_small_block(F, BLOCK_TYPE::SILENCE,
                    std::array<std::uint8_t, voc_format::silence_length>{
                        periods_less_one[0], periods_less_one[1], length.time_constant},
                    where);
}

}  // namespace

void CREATE(std::string_view NAME, VOC_FILE& F, runtime::source_location caller) {
  runtime::operation guard{"VOC_IO.CREATE", caller};
  try {
    DOS_IO::CREATE(NAME, F.FILE);
  } catch (const runtime::failure& failed) {
    if (!failed.is(DOS_IO::NAME_ERROR)) throw;
    runtime::raise(NAME_ERROR);
  }
  F.READING = false;
  F.AT_END = false;
  F.SOUND = SOUND_STATE{};
  write_all(F, HEADER.data(), HEADER.size());
}

void WRITE_SOUND(VOC_FILE& F, std::int32_t rate_hz, PACKING pack,
                 std::span<const std::uint8_t> samples, runtime::source_location caller) {
  runtime::operation guard{"VOC_IO.WRITE_SOUND", caller};
  require_created(F);
  const std::uint8_t time_constant = time_constant_for(rate_hz);
  const std::uint8_t pack_code = VOC_DATA::CODE(VOC_DATA::TO_PACKING(VOC_DATA::CODE(pack)));
  const std::size_t first = std::min<std::size_t>(samples.size(), longest_block - sound_prefix);
  WRITE_BLOCK_HEADER(F, BLOCK_TYPE::VOICE_DATA, length_of(first) + sound_prefix);
  const std::array<std::uint8_t, sound_prefix> prefix = {time_constant, pack_code};
  write_all(F, prefix.data(), prefix.size());
  write_all(F, samples.data(), first);
  F.SOUND = {.ACTIVE = true,
             .RATE = static_cast<std::int16_t>(rate_of(time_constant)),
             .PACK = pack,
             .REMAINING = 0};
  if (samples.size() > first) {
    write_continuations(F, samples.subspan(first));
  }
}

void WRITE_SOUND(VOC_FILE& F, std::span<const std::uint8_t> samples,
                 runtime::source_location caller) {
  runtime::operation guard{"VOC_IO.WRITE_SOUND", caller};
  require_created(F);
  if (!F.SOUND.ACTIVE) runtime::raise(STATUS_ERROR);
  write_continuations(F, samples);
}

void WRITE_SILENCE(VOC_FILE& F, std::int32_t periods, std::int32_t rate_hz,
                   runtime::source_location caller) {
  runtime::operation guard{"VOC_IO.WRITE_SILENCE", caller};
  require_created(F);
  runtime::in_range(periods, 1, most_silence_periods, runtime::detail::index_32_bit);
  const pause length{periods, time_constant_for(rate_hz)};
  write_silence_block(F, length);
}

void WRITE_SILENCE(VOC_FILE& F, double seconds, runtime::source_location caller) {
  runtime::operation guard{"VOC_IO.WRITE_SILENCE", caller};
  require_created(F);
  // The longest pause: 65536 periods of 256 microseconds.
  constexpr double longest =
      static_cast<double>(most_silence_periods) * period_of(0) / microseconds_per_second;
  if (!(seconds >= 0 && seconds <= longest)) {
    runtime::raise(runtime::predefined::CONSTRAINT_ERROR, runtime::detail::index_32_bit,
                   shown_seconds(seconds));
  }
  const auto microseconds =
      static_cast<std::int64_t>(std::llround(seconds * microseconds_per_second));
  write_silence_block(F, nearest_pause(microseconds));
}

void WRITE_MARKER(VOC_FILE& F, std::int32_t number, runtime::source_location caller) {
  runtime::operation guard{"VOC_IO.WRITE_MARKER", caller};
  require_created(F);
  runtime::in_range(number, voc_format::lowest_marker, voc_format::highest_marker,
                    runtime::detail::index_32_bit);
  write_small_block(F, BLOCK_TYPE::MARKER,
                    std::array<std::uint8_t, voc_format::marker_length>{little_endian(number)});
}

void WRITE_TEXT(VOC_FILE& F, std::string_view characters, runtime::source_location caller) {
  runtime::operation guard{"VOC_IO.WRITE_TEXT", caller};
  require_created(F);
  runtime::in_range(shown_count(characters.size()), 0, MAX_SAMPLES, runtime::detail::index_32_bit);
  WRITE_BLOCK_HEADER(F, BLOCK_TYPE::TEXT,
                     length_of(characters.size()) + voc_format::text_end_length);
  write_all(F, characters.data(), characters.size());
  write_all(F, &voc_format::text_end, sizeof voc_format::text_end);
}

void WRITE_REPEAT(VOC_FILE& F, std::int32_t count, runtime::source_location caller) {
  runtime::operation guard{"VOC_IO.WRITE_REPEAT", caller};
  require_created(F);
  runtime::in_range(count, voc_format::fewest_repeats, voc_format::most_repeats,
                    runtime::detail::index_32_bit);
  write_small_block(F, BLOCK_TYPE::START_REPEAT,
                    std::array<std::uint8_t, voc_format::repeat_length>{little_endian(count)});
}

void WRITE_END_REPEAT(VOC_FILE& F, runtime::source_location caller) {
  runtime::operation guard{"VOC_IO.WRITE_END_REPEAT", caller};
  require_created(F);
  write_small_block(F, BLOCK_TYPE::END_REPEAT,
                    std::array<std::uint8_t, voc_format::end_repeat_length>{});
}

}  // namespace VOC_IO
