/*
 * Turns a Creative Voice File into a series of block records. OPEN checks the header and leaves
 * the DOS file at the first block. READ then takes a type code and passes control to the helper
 * for that kind, which reads the length and the payload in file order. F.SOUND carries an
 * unfinished sound block from one READ to the next, and lends its rate and packing to
 * continuations. CLOSE serves created files as well as those being read.
 */
#include "voc/voc_io.h"

#include <algorithm>
#include <cstring>

#include "runtime/checked.h"
#include "runtime/operation_stack.h"
#include "voc/voc_format.h"

namespace VOC_IO {

using VOC_DATA::BLOCK_TYPE;
using VOC_DATA::PACKING;
using VOC_DATA::VOC_BLOCK;

namespace {

using voc_format::check_sum_high;
using voc_format::check_sum_low;

constexpr std::uint8_t TERMINATOR_CODE = VOC_DATA::CODE(BLOCK_TYPE::TERMINATOR);

// Only moves bytes into fields; the checks on them are made by OPEN. The offset is built low byte
// first, so bytes 0x1A, 0x00 give 26.
VOC_HEADER parse_header(const std::array<std::uint8_t, HEADER_SIZE>& bytes) {
  VOC_HEADER header;
  std::copy_n(bytes.begin(), header.ID.size(), header.ID.begin());
  header.DATA_OFFSET = static_cast<std::uint16_t>(bytes[voc_format::data_offset_at] |
                                                  (bytes[voc_format::data_offset_at + 1] << 8));
  header.VERSION_MINOR = bytes[voc_format::version_minor_at];
  header.VERSION_MAJOR = bytes[voc_format::version_major_at];
  header.CHECK_LOW = bytes[voc_format::check_low_at];
  header.CHECK_HIGH = bytes[voc_format::check_high_at];
  return header;
}

// Reads exactly `count` bytes, or fails with `short_read` leaving what came consumed.
void read_exactly(VOC_FILE& F, void* buffer, std::uint16_t count,
                  runtime::declared_failure short_read,
                  runtime::source_location where = runtime::source_location::current()) {
  if (DOS_IO::READ(F.FILE, buffer, count, where) != count) runtime::raise(short_read, where);
}

// The length counts the bytes after this field. Bytes 0x22, 0x4E, 0x00 give 20002, which for a
// sound block means 2 prefix bytes and 20000 samples.
std::int32_t THIS_LENGTH(VOC_FILE& F,
                         runtime::source_location caller = runtime::source_location::current()) {
  runtime::operation guard{"VOC_IO.READ.THIS_LENGTH", caller};
  std::array<std::uint8_t, voc_format::length_bytes> bytes{};
  read_exactly(F, bytes.data(), voc_format::length_bytes, STATUS_ERROR);
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16);
}

// Time constant 131 gives a period of 125 and a rate of 8000. Constant 225 gives 32258 and passes;
// 226 gives 33333 and is refused, so the cast to 16 bits cannot change the value.
std::int16_t THIS_RATE(VOC_FILE& F,
                       runtime::source_location caller = runtime::source_location::current()) {
  runtime::operation guard{"VOC_IO.READ.THIS_RATE", caller};
  std::uint8_t time_constant = 0;
  read_exactly(F, &time_constant, 1, STATUS_ERROR);
  return static_cast<std::int16_t>(
      runtime::in_range(voc_format::rate_of(time_constant), voc_format::lowest_rate,
                        voc_format::highest_rate, runtime::detail::index_32_bit));
}

PACKING THIS_PACK(VOC_FILE& F,
                  runtime::source_location caller = runtime::source_location::current()) {
  runtime::operation guard{"VOC_IO.READ.THIS_PACK", caller};
  std::uint8_t code = 0;
  read_exactly(F, &code, 1, STATUS_ERROR);
  return VOC_DATA::TO_PACKING(code);
}

// The result is unsigned, 0 to 65535. Callers widen it to 32 bits before they check its range or
// calculate with it.
std::uint16_t THIS_2(VOC_FILE& F,
                     runtime::source_location caller = runtime::source_location::current()) {
  runtime::operation guard{"VOC_IO.READ.THIS_2", caller};
  std::array<std::uint8_t, 2> bytes{};
  read_exactly(F, bytes.data(), 2, STATUS_ERROR);
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

// Delivers the next piece of the current sound block, read with one DOS call
// straight into SAMPLES.
void GET_SOUND(VOC_FILE& F, VOC_BLOCK& B,
               runtime::source_location caller = runtime::source_location::current()) {
  runtime::operation guard{"VOC_IO.READ.GET_SOUND", caller};
  const auto count =
      static_cast<std::uint16_t>(std::min<std::int32_t>(F.SOUND.REMAINING, MAX_SAMPLES));
  // Pieces of a continuation block are also labelled VOICE_DATA, so READ never hands out a
  // VOICE_CONTINUATION record.
  B.KIND = BLOCK_TYPE::VOICE_DATA;
  B.SIZE = count;
  B.RATE = F.SOUND.RATE;
  B.PACK = F.SOUND.PACK;
  const std::uint16_t got = DOS_IO::READ(F.FILE, B.SAMPLES.data(), count);
  // Clears what an earlier block left beyond the bytes that came, also when the read was short and
  // the failure follows.
  std::fill(B.SAMPLES.begin() + got, B.SAMPLES.end(), std::uint8_t{0});
  if (got != count) runtime::raise(DATA_ERROR);
  // Lowered only after a full piece. A block of 45000 samples comes as 20000, 20000 and 5000, and
  // then REMAINING is 0.
  F.SOUND.REMAINING = runtime::sub32(F.SOUND.REMAINING, count);
}

// Sets just these two fields. The others, buffers included, keep what an earlier block put there,
// so a caller must go by KIND.
void make_record(VOC_BLOCK& B, BLOCK_TYPE kind) {
  B.KIND = kind;
  B.SIZE = 0;
}

// A block whose length is fixed is refused before any payload byte is read.
void require_length(VOC_FILE& F, std::int32_t length,
                    runtime::source_location where = runtime::source_location::current()) {
  if (THIS_LENGTH(F, where) != length) runtime::raise(DATA_ERROR, where);
}

void read_voice_data(VOC_FILE& F, VOC_BLOCK& B) {
  // A length of 0 or 1 has no room for the prefix, goes negative here and fails the range check. A
  // length of 2 is accepted and gives a record with SIZE 0.
  const std::int32_t count =
      runtime::in_range(runtime::sub32(THIS_LENGTH(F), voc_format::sound_prefix), 0,
                        voc_format::longest_block, runtime::detail::index_32_bit);
  const std::int16_t rate = THIS_RATE(F);
  const PACKING pack = THIS_PACK(F);
  // Set once length, rate and packing have all been accepted, and before GET_SOUND, which takes
  // all it needs from here.
  F.SOUND = {.ACTIVE = true, .RATE = rate, .PACK = pack, .REMAINING = count};
  GET_SOUND(F, B);
}

// ACTIVE outlasts the sound block and the silence, marker, text and repeat blocks after it, so a
// continuation may follow those too. Its length has no prefix to take off: the whole of it is
// samples.
void read_continuation(VOC_FILE& F, VOC_BLOCK& B) {
  if (!F.SOUND.ACTIVE) runtime::raise(DATA_ERROR);
  F.SOUND.REMAINING = THIS_LENGTH(F);
  GET_SOUND(F, B);
}

void read_silence(VOC_FILE& F, VOC_BLOCK& B) {
  require_length(F, voc_format::silence_length);
  // With a stored 999 and a rate of 8000, the pause is 1000 periods: 1000 x 4096 / 8000 = 512, or
  // an eighth of a second.
  const std::int32_t periods_less_one = THIS_2(F);
  const std::int32_t rate = THIS_RATE(F);
  make_record(B, BLOCK_TYPE::SILENCE);
  // The pause lasts L + 1 sample periods; at most 268,435,456 before the division.
  B.DURATION = runtime::div32(runtime::add32(runtime::mul32(periods_less_one, 4096), 4096), rate);
}

void read_marker(VOC_FILE& F, VOC_BLOCK& B) {
  require_length(F, voc_format::marker_length);
  // Both 0 and 65535 fit the 16-bit field but lie outside the marker range and fail below.
  const std::int32_t number = THIS_2(F);
  make_record(B, BLOCK_TYPE::MARKER);
  B.MARK = runtime::in_range(number, voc_format::lowest_marker, voc_format::highest_marker,
                             runtime::detail::index_32_bit);
}

void read_text(VOC_FILE& F, VOC_BLOCK& B) {
  // The length includes the ending byte: 6 means five characters, 1 an empty text, and 0 fails as
  // -1. The upper limit keeps the read below within CHARS.
  const std::int32_t count =
      runtime::in_range(runtime::sub32(THIS_LENGTH(F), voc_format::text_end_length), 0, MAX_SAMPLES,
                        runtime::detail::index_32_bit);
  make_record(B, BLOCK_TYPE::TEXT);
  B.SIZE = static_cast<std::uint16_t>(count);
  // Positions after SIZE are left as blanks, not as remains of an earlier text.
  B.CHARS.fill(' ');
  read_exactly(F, B.CHARS.data(), B.SIZE, DATA_ERROR);
  std::uint8_t ending = 0xFF;
  if (DOS_IO::READ(F.FILE, &ending, 1) != 1 || ending != voc_format::text_end) {
    runtime::raise(DATA_ERROR);
  }
}

void read_start_repeat(VOC_FILE& F, VOC_BLOCK& B) {
  require_length(F, voc_format::repeat_length);
  // Every 16-bit count but 0 is accepted.
  const std::int32_t count = THIS_2(F);
  make_record(B, BLOCK_TYPE::START_REPEAT);
  B.REPEATS = runtime::in_range(count, voc_format::fewest_repeats, voc_format::most_repeats,
                                runtime::detail::index_32_bit);
}

void read_end_repeat(VOC_FILE& F, VOC_BLOCK& B) {
  require_length(F, voc_format::end_repeat_length);
  make_record(B, BLOCK_TYPE::END_REPEAT);
}

}  // namespace

void OPEN(std::string_view NAME, VOC_FILE& F, runtime::source_location caller) {
  runtime::operation guard{"VOC_IO.OPEN", caller};
  try {
    DOS_IO::OPEN(NAME, F.FILE);
  } catch (const runtime::failure& failed) {
    // A bad name is reported as this unit's own NAME_ERROR; other DOS failures pass through
    // unchanged.
    if (!failed.is(DOS_IO::NAME_ERROR)) throw;
    runtime::raise(NAME_ERROR);
  }
  // Reached only when DOS has opened the file, so a failed open leaves these flags as they were.
  F.READING = true;
  // An object opened again reads its new file from the start.
  F.AT_END = false;
  std::array<std::uint8_t, HEADER_SIZE> bytes{};
  if (DOS_IO::READ(F.FILE, bytes.data(), HEADER_SIZE) != HEADER_SIZE) {
    DOS_IO::CLOSE(F.FILE);
    runtime::raise(DATA_ERROR);
  }
  const VOC_HEADER header = parse_header(bytes);
  // Plain sums of two byte values, with no carry from the low pair to the high.
  if (header.VERSION_MAJOR + header.CHECK_HIGH != check_sum_high) runtime::raise(DATA_ERROR);
  // For version 1.10 the low pair is 10 + 41 = 51 and the high pair 1 + 17 = 18.
  if (header.VERSION_MINOR + header.CHECK_LOW != check_sum_low) runtime::raise(DATA_ERROR);
  // A first block inside the header bytes already read cannot be reached.
  if (header.DATA_OFFSET < HEADER_SIZE) runtime::raise(DATA_ERROR);
  // The header read has already moved the file on by 26 bytes, so only the difference is skipped:
  // an offset of 32 skips 6.
  if (header.DATA_OFFSET != HEADER_SIZE) {
    DOS_IO::SKIP(F.FILE, static_cast<std::uint16_t>(header.DATA_OFFSET - HEADER_SIZE));
  }
  // Without this, a continuation at the start of the new file could take its rate and packing from
  // the file read before.
  F.SOUND = SOUND_STATE{};
}

void READ(VOC_FILE& F, VOC_BLOCK& B, runtime::source_location caller) {
  runtime::operation guard{"VOC_IO.READ", caller};
  if (!F.READING) runtime::raise(STATUS_ERROR);
  // Tested before IS_OPEN, so a file read to its end goes on giving TERMINATOR even after it is
  // closed.
  if (F.AT_END) {
    make_record(B, BLOCK_TYPE::TERMINATOR);
    return;
  }
  if (!DOS_IO::IS_OPEN(F.FILE)) runtime::raise(STATUS_ERROR);
  // Samples still waiting come before the next type code; reading a code here would take a sample
  // byte for one.
  if (F.SOUND.ACTIVE && F.SOUND.REMAINING > 0) {
    GET_SOUND(F, B);
    return;
  }
  std::uint8_t code = 0;
  // A file that stops without a terminator block fails here with DATA_ERROR.
  read_exactly(F, &code, 1, DATA_ERROR);
  switch (VOC_DATA::TO_BLOCK_TYPE(code)) {
    case BLOCK_TYPE::TERMINATOR:
      F.AT_END = true;
      make_record(B, BLOCK_TYPE::TERMINATOR);
      break;
    case BLOCK_TYPE::VOICE_DATA: read_voice_data(F, B); break;
    case BLOCK_TYPE::VOICE_CONTINUATION: read_continuation(F, B); break;
    case BLOCK_TYPE::SILENCE: read_silence(F, B); break;
    case BLOCK_TYPE::MARKER: read_marker(F, B); break;
    case BLOCK_TYPE::TEXT: read_text(F, B); break;
    case BLOCK_TYPE::START_REPEAT: read_start_repeat(F, B); break;
    case BLOCK_TYPE::END_REPEAT: read_end_repeat(F, B); break;
  }
}

void CLOSE(VOC_FILE& F, runtime::source_location caller) {
  runtime::operation guard{"VOC_IO.CLOSE", caller};
  // READING alone decides whether a terminator is written: OPEN sets it and CREATE clears it.
  if (!F.READING) {
    const std::uint8_t terminator = TERMINATOR_CODE;
    if (DOS_IO::WRITE(F.FILE, &terminator, 1) != 1) runtime::raise(DISK_FULL);
  }
  DOS_IO::CLOSE(F.FILE);
}

}  // namespace VOC_IO
