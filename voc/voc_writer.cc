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
#include "voc/voc_io.h"

namespace VOC_IO {

using VOC_DATA::BLOCK_TYPE;
using VOC_DATA::PACKING;

namespace {

constexpr std::int32_t LONGEST_BLOCK = 0xFFFFFF;  // a 24-bit length
// The time constant and the packing byte come before the samples.
constexpr std::int32_t SOUND_PREFIX = 2;
constexpr std::int32_t LOWEST_RATE = 3906;
constexpr std::int32_t HIGHEST_RATE = 32767;
constexpr std::uint8_t HIGHEST_TIME_CONSTANT = 225;  // 32258 per second; 226 gives 32786
constexpr std::int32_t MOST_PERIODS = 65536;         // the 16-bit field holds periods - 1
constexpr std::int32_t MICROSECONDS = 1'000'000;
// DOS moves at most this many bytes in one call.
constexpr std::size_t LARGEST_WRITE = 0xFFFF;

// The header: the identification text and its end byte, the offset of the
// first block, and version 1.10 with the check bytes that complete each
// version byte to the sum the reader tests (0x0A + 0x29 = 0x33, 0x01 + 0x11 =
// 0x12).
constexpr std::string_view IDENTIFICATION = "Creative Voice File\x1A";
constexpr std::array<std::uint8_t, 6> HEADER_FIELDS = {HEADER_SIZE, 0, 0x0A, 0x01, 0x29, 0x11};
static_assert(IDENTIFICATION.size() + HEADER_FIELDS.size() == HEADER_SIZE);

std::int32_t rate_of(std::uint8_t time_constant) {
  return MICROSECONDS / (256 - time_constant);
}

// The time constant whose rate is nearest to rate_hz; of two equally near, the lower.
std::uint8_t time_constant_for(std::int32_t rate_hz, runtime::source_location where) {
  runtime::in_range(rate_hz, LOWEST_RATE, HIGHEST_RATE, runtime::detail::index_32_bit, where);
  std::uint8_t best = 0;
  for (std::uint8_t candidate = 1; candidate <= HIGHEST_TIME_CONSTANT; ++candidate) {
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
void write_all(VOC_FILE& F, const void* bytes, std::size_t count, runtime::source_location where) {
  const auto* next = static_cast<const std::uint8_t*>(bytes);
  do {
    const auto piece = static_cast<std::uint16_t>(std::min(count, LARGEST_WRITE));
    if (DOS_IO::WRITE(F.FILE, next, piece, where) != piece) runtime::raise(DISK_FULL, where);
    next += piece;
    count -= piece;
  } while (count > 0);
}

void require_created(const VOC_FILE& F, runtime::source_location where) {
  if (F.READING || !DOS_IO::IS_OPEN(F.FILE, where)) runtime::raise(STATUS_ERROR, where);
}

void WRITE_BLOCK_HEADER(VOC_FILE& F, BLOCK_TYPE kind, std::int32_t length,
                        runtime::source_location caller = runtime::source_location::current()) {
  runtime::operation guard{"VOC_IO.WRITE_BLOCK_HEADER", caller};
  runtime::in_range(length, 0, LONGEST_BLOCK, runtime::detail::index_32_bit);
  const std::array<std::uint8_t, 4> bytes = {
      VOC_DATA::CODE(kind), static_cast<std::uint8_t>(length & 0xFF),
      static_cast<std::uint8_t>((length >> 8) & 0xFF), static_cast<std::uint8_t>(length >> 16)};
  write_all(F, bytes.data(), bytes.size(), runtime::source_location::current());
}

// A block whose payload is a few bytes held here.
template <std::size_t N>
void write_small_block(VOC_FILE& F, BLOCK_TYPE kind, const std::array<std::uint8_t, N>& payload,
                       runtime::source_location where) {
  WRITE_BLOCK_HEADER(F, kind, static_cast<std::int32_t>(N), where);
  write_all(F, payload.data(), N, where);
}

std::array<std::uint8_t, 2> little_endian(std::int32_t value) {
  return {static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>((value >> 8) & 0xFF)};
}

// Continuation blocks for `samples`, at least one.
void write_continuations(VOC_FILE& F, std::span<const std::uint8_t> samples,
                         runtime::source_location where) {
  do {
    const std::size_t count = std::min<std::size_t>(samples.size(), LONGEST_BLOCK);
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
    return std::abs(std::int64_t{p.periods} * (256 - p.time_constant) - microseconds) * 4096;
  };
  const auto read_error = [&](const pause& p) {
    return std::abs(duration_of(p) * MICROSECONDS - microseconds * 4096);
  };
  const auto worse_error = [&](const pause& p) { return std::max(true_error(p), read_error(p)); };
  const auto candidate = [&](int time_constant) {
    const std::int64_t period = 256 - time_constant;
    const std::int64_t periods =
        std::clamp<std::int64_t>((microseconds + period / 2) / period, 1, MOST_PERIODS);
    return pause{static_cast<std::int32_t>(periods), static_cast<std::uint8_t>(time_constant)};
  };
  pause best = candidate(0);
  for (int time_constant = 1; time_constant <= HIGHEST_TIME_CONSTANT; ++time_constant) {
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

void write_silence_block(VOC_FILE& F, const pause& length, runtime::source_location where) {
  const auto periods_less_one = little_endian(length.periods - 1);
  write_small_block(
      F, BLOCK_TYPE::SILENCE,
      std::array<std::uint8_t, 3>{periods_less_one[0], periods_less_one[1], length.time_constant},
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
  std::array<std::uint8_t, HEADER_SIZE> header{};
  std::copy(IDENTIFICATION.begin(), IDENTIFICATION.end(), header.begin());
  std::copy(HEADER_FIELDS.begin(), HEADER_FIELDS.end(), header.begin() + IDENTIFICATION.size());
  write_all(F, header.data(), header.size(), runtime::source_location::current());
}

void WRITE_SOUND(VOC_FILE& F, std::int32_t rate_hz, PACKING pack,
                 std::span<const std::uint8_t> samples, runtime::source_location caller) {
  runtime::operation guard{"VOC_IO.WRITE_SOUND", caller};
  require_created(F, runtime::source_location::current());
  const std::uint8_t time_constant =
      time_constant_for(rate_hz, runtime::source_location::current());
  const std::uint8_t pack_code = VOC_DATA::CODE(VOC_DATA::TO_PACKING(VOC_DATA::CODE(pack)));
  const std::size_t first = std::min<std::size_t>(samples.size(), LONGEST_BLOCK - SOUND_PREFIX);
  WRITE_BLOCK_HEADER(F, BLOCK_TYPE::VOICE_DATA, length_of(first) + SOUND_PREFIX);
  const std::array<std::uint8_t, SOUND_PREFIX> prefix = {time_constant, pack_code};
  write_all(F, prefix.data(), prefix.size(), runtime::source_location::current());
  write_all(F, samples.data(), first, runtime::source_location::current());
  F.SOUND = {.ACTIVE = true,
             .RATE = static_cast<std::int16_t>(rate_of(time_constant)),
             .PACK = pack,
             .REMAINING = 0};
  if (samples.size() > first) {
    write_continuations(F, samples.subspan(first), runtime::source_location::current());
  }
}

void WRITE_SOUND(VOC_FILE& F, std::span<const std::uint8_t> samples,
                 runtime::source_location caller) {
  runtime::operation guard{"VOC_IO.WRITE_SOUND", caller};
  require_created(F, runtime::source_location::current());
  if (!F.SOUND.ACTIVE) runtime::raise(STATUS_ERROR);
  write_continuations(F, samples, runtime::source_location::current());
}

void WRITE_SILENCE(VOC_FILE& F, std::int32_t periods, std::int32_t rate_hz,
                   runtime::source_location caller) {
  runtime::operation guard{"VOC_IO.WRITE_SILENCE", caller};
  require_created(F, runtime::source_location::current());
  runtime::in_range(periods, 1, MOST_PERIODS, runtime::detail::index_32_bit);
  const pause length{periods, time_constant_for(rate_hz, runtime::source_location::current())};
  write_silence_block(F, length, runtime::source_location::current());
}

void WRITE_SILENCE(VOC_FILE& F, double seconds, runtime::source_location caller) {
  runtime::operation guard{"VOC_IO.WRITE_SILENCE", caller};
  require_created(F, runtime::source_location::current());
  // The longest pause: 65536 periods of 256 microseconds.
  constexpr double longest = MOST_PERIODS * 256.0 / MICROSECONDS;
  if (!(seconds >= 0 && seconds <= longest)) {
    runtime::raise(runtime::predefined::CONSTRAINT_ERROR, runtime::detail::index_32_bit,
                   shown_seconds(seconds));
  }
  const auto microseconds = static_cast<std::int64_t>(std::llround(seconds * MICROSECONDS));
  write_silence_block(F, nearest_pause(microseconds), runtime::source_location::current());
}

void WRITE_MARKER(VOC_FILE& F, std::int32_t number, runtime::source_location caller) {
  runtime::operation guard{"VOC_IO.WRITE_MARKER", caller};
  require_created(F, runtime::source_location::current());
  runtime::in_range(number, 1, 65534, runtime::detail::index_32_bit);
  write_small_block(F, BLOCK_TYPE::MARKER, little_endian(number),
                    runtime::source_location::current());
}

void WRITE_TEXT(VOC_FILE& F, std::string_view characters, runtime::source_location caller) {
  runtime::operation guard{"VOC_IO.WRITE_TEXT", caller};
  require_created(F, runtime::source_location::current());
  runtime::in_range(shown_count(characters.size()), 0, MAX_SAMPLES, runtime::detail::index_32_bit);
  WRITE_BLOCK_HEADER(F, BLOCK_TYPE::TEXT, length_of(characters.size()) + 1);
  write_all(F, characters.data(), characters.size(), runtime::source_location::current());
  const std::uint8_t ending = 0;
  write_all(F, &ending, 1, runtime::source_location::current());
}

void WRITE_REPEAT(VOC_FILE& F, std::int32_t count, runtime::source_location caller) {
  runtime::operation guard{"VOC_IO.WRITE_REPEAT", caller};
  require_created(F, runtime::source_location::current());
  runtime::in_range(count, 1, 65535, runtime::detail::index_32_bit);
  write_small_block(F, BLOCK_TYPE::START_REPEAT, little_endian(count),
                    runtime::source_location::current());
}

void WRITE_END_REPEAT(VOC_FILE& F, runtime::source_location caller) {
  runtime::operation guard{"VOC_IO.WRITE_END_REPEAT", caller};
  require_created(F, runtime::source_location::current());
  write_small_block(F, BLOCK_TYPE::END_REPEAT, std::array<std::uint8_t, 0>{},
                    runtime::source_location::current());
}

}  // namespace VOC_IO
