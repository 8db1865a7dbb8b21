/*
 * Runs VOC_IO's reader over files built in memory and checks each record, failure and file
 * position it gives. A test builds the bytes, puts them in the fake DOS, opens them with
 * VOC_IO::OPEN and then calls VOC_IO::READ once per expected record. The reader's state lives in
 * the VOC_FILE passed to each call, so the order of OPEN, READ and CLOSE on one object is part of
 * what is tested. Failures are compared as text, with the offending value at the end of a
 * CONSTRAINT_ERROR. The last tests cover closing a created file and the call stack that a failure
 * carries.
 */
#include "voc/voc_io.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/failure_matchers.h"
#include "tests/support/fake_dos_fixture.h"
#include "tests/support/source_lines.h"
#include "tests/support/voc_bytes.h"

namespace {

using fake::dos_function;
using testing_support::describe;
using testing_support::failure_of;
using testing_support::source_line;
using voc_bytes::builder;
using VOC_DATA::BLOCK_TYPE;
using VOC_DATA::MAX_SAMPLES;
using VOC_DATA::PACKING;
using VOC_DATA::VOC_BLOCK;

// Googletest builds a new fixture for each test, so `file_` and `block_` start fresh there, but
// within a test they carry over from one READ to the next.
class VocReader : public testing_support::FakeDos {
 protected:
  // A failure raised by OPEN is not caught here and ends the test; tests that expect one call OPEN
  // inside failure_of themselves.
  void open(const builder& file) {
    dos_.add_file("song.voc", file.get());
    VOC_IO::OPEN("song.voc", file_);
  }

  // The failure the next READ raises, described.
  std::string next_failure() {
    return describe(failure_of([&] { VOC_IO::READ(file_, block_); }));
  }

  // The fake's answer is dereferenced unchecked, so call this only while `file_` holds an open
  // handle.
  std::uint32_t position() const { return *dos_.position(file_.FILE.HANDLE); }

  VOC_IO::VOC_FILE file_;
  // One record serves every READ of a test, so anything a READ fails to clear from the record
  // before it shows up in the later checks.
  VOC_BLOCK block_;
};

// The accepted headers share two byte sums: the low pair gives 0x33 (0x0A + 0x29, or 0x14 + 0x1F)
// and the high pair 0x12 (0x01 + 0x11). In the carry case the low pair gives 0x133 and the high
// pair 0x11; added as one word they would come to 0x1233 and pass, so the refusal shows that each
// pair is summed alone.
TEST_F(VocReader, HeaderChecks) {
  struct Case {
    const char* what;
    builder file;
    const char* failure;
    // A complete header that is refused leaves the file open, while one that ends before its 26
    // bytes leaves it closed.
    bool open_afterwards;
  } cases[] = {
      {"version 1.10", builder().header(26, 0x0A, 0x01, 0x29, 0x11).terminator(), "no failure",
       true},
      {"version 1.20", builder().header(26, 0x14, 0x01, 0x1F, 0x11).terminator(), "no failure",
       true},
      {"high sum off", builder().header(26, 0x0A, 0x01, 0x29, 0x12).terminator(),
       "VOC_IO.DATA_ERROR", true},
      {"low sum off", builder().header(26, 0x0A, 0x01, 0x28, 0x11).terminator(),
       "VOC_IO.DATA_ERROR", true},
      // 0x34 + 0xFF carries into the high pair only if the sums were one word.
      {"no carry between pairs", builder().header(26, 0x34, 0x01, 0xFF, 0x10).terminator(),
       "VOC_IO.DATA_ERROR", true},
      {"data offset 25", builder().header(25).terminator(), "VOC_IO.DATA_ERROR", true},
      {"25 bytes", builder().header().cut(25), "VOC_IO.DATA_ERROR", false},
      {"empty file", builder(), "VOC_IO.DATA_ERROR", false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    dos_.add_file("song.voc", c.file.get());
    VOC_IO::VOC_FILE file;
    EXPECT_EQ(describe(failure_of([&] { VOC_IO::OPEN("song.voc", file); })), c.failure);
    EXPECT_EQ(file.FILE.OPENED, c.open_afterwards);
    // The reading flag is set even when OPEN fails.
    EXPECT_TRUE(file.READING);
  }
}

// Twenty 'x' bytes stand where the identification text belongs; the offset, version and check
// bytes are valid, and those alone decide.
TEST_F(VocReader, WrongIdentificationTextIsAccepted) {
  builder file;
  file.raw(std::vector<std::uint8_t>(20, 'x')).u16(26).u8(0x0A).u8(0x01).u8(0x29).u8(0x11);
  open(file.marker(3).terminator());
  VOC_IO::READ(file_, block_);
  EXPECT_EQ(block_.KIND, BLOCK_TYPE::MARKER);
}

TEST_F(VocReader, DataOffsetSkipsToTheFirstBlock) {
  // 300 needs both bytes of the offset field: it is 0x012C, and a reader that took the low byte
  // alone would go to 44. The filler 0xEE is no valid type code, so stopping short of the offset
  // would make the READ fail.
  for (const std::uint16_t offset : {std::uint16_t{32}, std::uint16_t{300}}) {
    SCOPED_TRACE(offset);
    builder file;
    file.header(offset).raw(std::vector<std::uint8_t>(offset - 26U, 0xEE)).marker(7).terminator();
    dos_.add_file("song.voc", file.get());
    VOC_IO::VOC_FILE voc;
    VOC_IO::OPEN("song.voc", voc);
    // OPEN itself moves to the first block; no READ has happened yet.
    EXPECT_EQ(*dos_.position(voc.FILE.HANDLE), offset);
    VOC_IO::READ(voc, block_);
    EXPECT_EQ(block_.KIND, BLOCK_TYPE::MARKER);
    EXPECT_EQ(block_.MARK, 7);
  }
}

// Only the missing file is turned into VOC_IO's own error. A directory keeps the DOS_IO failure,
// and a name of 128 characters fails a range check that reports its length.
TEST_F(VocReader, MissingFileIsNameErrorOthersPassThrough) {
  VOC_IO::VOC_FILE file;
  EXPECT_EQ(describe(failure_of([&] { VOC_IO::OPEN("nosuch.voc", file); })), "VOC_IO.NAME_ERROR");
  EXPECT_FALSE(file.FILE.OPENED);
  dos_.add_directory("music");
  EXPECT_EQ(describe(failure_of([&] { VOC_IO::OPEN("music", file); })), "DOS_IO.STATUS_ERROR");
  EXPECT_EQ(describe(failure_of([&] { VOC_IO::OPEN(std::string(128, 'n'), file); })),
            "CONSTRAINT_ERROR 1 128");
}

TEST_F(VocReader, EveryBlockKind) {
  open(builder()
           .header()
           .sound(156, 0, 3)
           .silence(999, 156)
           .silence(65535, 0)
           .marker(1)
           .marker(65534)
           .text("Hello")
           .text("")
           .start_repeat(65535)
           .end_repeat()
           .terminator());
  VOC_IO::READ(file_, block_);
  EXPECT_EQ(block_.KIND, BLOCK_TYPE::VOICE_DATA);
  EXPECT_EQ(block_.SIZE, 3);
  EXPECT_EQ(block_.RATE, 10000);
  EXPECT_EQ(block_.PACK, PACKING::UNPACKED);
  EXPECT_EQ(block_.SAMPLES[2], voc_bytes::sample_at(2));
  // Bytes past SIZE are zero, not left undefined.
  EXPECT_EQ(block_.SAMPLES[3], 0);

  VOC_IO::READ(file_, block_);
  EXPECT_EQ(block_.KIND, BLOCK_TYPE::SILENCE);
  EXPECT_EQ(block_.SIZE, 0);
  // Durations are in 4096ths of a second, rounded down: 999 stands for 1000 periods, and 1000 *
  // 4096 / 10000 = 409.6 gives 409.
  EXPECT_EQ(block_.DURATION, 409);
  VOC_IO::READ(file_, block_);
  // The duration comes from the already truncated rate: time constant 0 gives 3906 Hz, and 65536 *
  // 4096 / 3906 gives 68723. The exact period of 256 microseconds would give 68719.
  EXPECT_EQ(block_.DURATION, 68723);

  VOC_IO::READ(file_, block_);
  EXPECT_EQ(block_.KIND, BLOCK_TYPE::MARKER);
  EXPECT_EQ(block_.MARK, 1);
  VOC_IO::READ(file_, block_);
  // 1 and 65534 are the ends of the marker range; MalformedBlocks has 0 and 65535 refused.
  EXPECT_EQ(block_.MARK, 65534);

  VOC_IO::READ(file_, block_);
  EXPECT_EQ(block_.KIND, BLOCK_TYPE::TEXT);
  EXPECT_EQ(block_.SIZE, 5);
  EXPECT_EQ(std::string(block_.CHARS.data(), 5), "Hello");
  // Text is padded with spaces up to 20000 characters, unlike samples, which are padded with
  // zeros.
  EXPECT_EQ(std::string(block_.CHARS.data() + 5, 19995), std::string(19995, ' '));
  VOC_IO::READ(file_, block_);
  EXPECT_EQ(block_.SIZE, 0);
  // The empty text must also wipe the "Hello" of the record before it.
  EXPECT_EQ(std::string(block_.CHARS.data(), 20000), std::string(20000, ' '));

  VOC_IO::READ(file_, block_);
  EXPECT_EQ(block_.KIND, BLOCK_TYPE::START_REPEAT);
  // A repeat count may be 65535, though a marker may not.
  EXPECT_EQ(block_.REPEATS, 65535);
  VOC_IO::READ(file_, block_);
  EXPECT_EQ(block_.KIND, BLOCK_TYPE::END_REPEAT);
  EXPECT_EQ(block_.SIZE, 0);
  VOC_IO::READ(file_, block_);
  EXPECT_EQ(block_.KIND, BLOCK_TYPE::TERMINATOR);
  EXPECT_TRUE(file_.AT_END);
}

// The length field counts the ending zero, so it holds 20001 here, the largest text length
// accepted; 20002 is refused in MalformedBlocks.
TEST_F(VocReader, LongestTextFillsTheRecord) {
  const std::string longest(20000, 'z');
  open(builder().header().text(longest).terminator());
  VOC_IO::READ(file_, block_);
  EXPECT_EQ(block_.SIZE, 20000);
  EXPECT_EQ(std::string(block_.CHARS.data(), 20000), longest);
}

TEST_F(VocReader, RatesFromTimeConstants) {
  struct Case {
    std::uint8_t time_constant;
    // The rate is 1,000,000 / (256 - time constant), rounded down: 225 gives 1,000,000 / 31 =
    // 32258. It must fit 16 signed bits, which makes 225 the last usable constant, since 226 would
    // give 33333.
    std::int16_t rate;
  } cases[] = {{0, 3906}, {156, 10000}, {131, 8000}, {225, 32258}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time_constant);
    dos_.add_file("song.voc", builder().header().sound(c.time_constant, 1, 0).get());
    VOC_IO::VOC_FILE file;
    VOC_IO::OPEN("song.voc", file);
    VOC_IO::READ(file, block_);
    EXPECT_EQ(block_.RATE, c.rate);
    EXPECT_EQ(block_.PACK, PACKING::HALVED);
    // A sound block without samples still gives one record, of size 0.
    EXPECT_EQ(block_.SIZE, 0);
  }
}

// Sound blocks come in pieces of at most 20000 samples; each piece names the
// index, within its block, of its first sample.
TEST_F(VocReader, SoundPieces) {
  struct Piece {
    BLOCK_TYPE kind;
    std::uint16_t size;
    // A continuation counts from 0 again, because the builder restarts its sample pattern for each
    // block.
    std::size_t first;
    bool operator==(const Piece&) const = default;
  };
  constexpr BLOCK_TYPE sound = BLOCK_TYPE::VOICE_DATA;
  struct Case {
    const char* what;
    builder file;
    std::vector<Piece> pieces;
  } cases[] = {
      {"45000 samples",
       builder().header().sound(156, 1, 45000).terminator(),
       {{sound, 20000, 0}, {sound, 20000, 20000}, {sound, 5000, 40000}}},
      {"exactly 20000", builder().header().sound(156, 1, 20000).terminator(), {{sound, 20000, 0}}},
      {"20001",
       builder().header().sound(156, 1, 20001).terminator(),
       {{sound, 20000, 0}, {sound, 1, 20000}}},
      {"40000 has no empty last piece",
       builder().header().sound(156, 1, 40000).terminator(),
       {{sound, 20000, 0}, {sound, 20000, 20000}}},
      {"30000 then a continuation of 5000",
       builder().header().sound(156, 1, 30000).continuation(5000).terminator(),
       {{sound, 20000, 0}, {sound, 10000, 20000}, {sound, 5000, 0}}},
      {"continuation after a silence",
       builder().header().sound(156, 1, 10).silence(9, 0).continuation(20).terminator(),
       {{sound, 10, 0}, {BLOCK_TYPE::SILENCE, 0, 0}, {sound, 20, 0}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    dos_.add_file("song.voc", c.file.get());
    VOC_IO::VOC_FILE file;
    VOC_IO::OPEN("song.voc", file);
    std::vector<Piece> pieces;
    for (VOC_IO::READ(file, block_); block_.KIND != BLOCK_TYPE::TERMINATOR;
         VOC_IO::READ(file, block_)) {
      // Stops before `c.pieces` is indexed past its end when the reader gives a piece too many,
      // such as an empty one after 40000 samples.
      ASSERT_LT(pieces.size(), c.pieces.size());
      const Piece& expected = c.pieces[pieces.size()];
      // `first` is copied from the expected piece, so the comparison after the loop covers kinds,
      // sizes and count; the samples below prove the position. The pattern repeats every 256
      // bytes, but pieces at 0, 20000 and 40000 start with 3, 227 and 195, so a mix-up shows.
      pieces.push_back({block_.KIND, block_.SIZE, expected.first});
      if (block_.KIND != sound) continue;
      // A continuation keeps the rate and packing of the sound before it, even across a silence
      // whose time constant 0 means 3906 Hz.
      EXPECT_EQ(block_.RATE, 10000);
      EXPECT_EQ(block_.PACK, PACKING::HALVED);
      for (std::size_t k = 0; k < block_.SIZE; ++k) {
        ASSERT_EQ(block_.SAMPLES[k], voc_bytes::sample_at(expected.first + k)) << k;
      }
      // A full piece has no byte after its samples to look at.
      if (block_.SIZE < MAX_SAMPLES) {
        EXPECT_EQ(block_.SAMPLES[block_.SIZE], 0);  // zeros after
      }
    }
    EXPECT_TRUE(pieces == c.pieces);
  }
}

TEST_F(VocReader, EachPieceIsOneDosReadIntoSamples) {
  open(builder().header().sound(156, 0, 45000).terminator());
  // Counted after OPEN, so the header's reads stay out of the difference.
  const int reads_before = dos_.calls(dos_function::read_file);
  for (int piece = 0; piece < 3; ++piece) VOC_IO::READ(file_, block_);
  // Type byte, 3 length bytes, time constant and packing are small reads; the
  // samples come in three reads of the piece sizes.
  const auto& requests = dos_.read_requests();
  const std::vector<std::uint16_t> last(requests.end() - 3, requests.end());
  EXPECT_EQ(last, (std::vector<std::uint16_t>{20000, 20000, 5000}));
  EXPECT_EQ(dos_.calls(dos_function::read_file) - reads_before, 4 + 3);
}

TEST_F(VocReader, TerminatorRepeatsWithoutReadingAlsoAfterClose) {
  // The marker behind the terminator is bait: a READ that went back to the file would return it.
  open(builder().header().terminator().marker(9));
  VOC_IO::READ(file_, block_);
  EXPECT_EQ(block_.KIND, BLOCK_TYPE::TERMINATOR);
  const int reads = dos_.calls(dos_function::read_file);
  VOC_IO::READ(file_, block_);
  EXPECT_EQ(block_.KIND, BLOCK_TYPE::TERMINATOR);
  VOC_IO::CLOSE(file_);
  EXPECT_FALSE(file_.FILE.OPENED);
  // Overwritten so that the next check can pass only if READ fills in the record again after the
  // close.
  block_.KIND = BLOCK_TYPE::MARKER;
  VOC_IO::READ(file_, block_);
  EXPECT_EQ(block_.KIND, BLOCK_TYPE::TERMINATOR);
  EXPECT_EQ(block_.SIZE, 0);
  EXPECT_EQ(dos_.calls(dos_function::read_file), reads);
  EXPECT_EQ(dos_.calls(dos_function::write_file), 0);  // closing a read file writes nothing
}

// The first file is read to its terminator, so OPEN has to clear AT_END on the same object;
// otherwise READ would give a terminator again without touching the new file.
TEST_F(VocReader, OpeningAgainReadsTheNewFileFromTheStart) {
  open(builder().header().terminator());
  VOC_IO::READ(file_, block_);
  VOC_IO::CLOSE(file_);
  dos_.add_file("other.voc", builder().header().marker(4).terminator().get());
  VOC_IO::OPEN("other.voc", file_);
  VOC_IO::READ(file_, block_);
  EXPECT_EQ(block_.KIND, BLOCK_TYPE::MARKER);
}

TEST_F(VocReader, StatusErrors) {
  VOC_IO::VOC_FILE never_opened;
  EXPECT_EQ(describe(failure_of([&] { VOC_IO::READ(never_opened, block_); })),
            "VOC_IO.STATUS_ERROR");
  open(builder().header().marker(3).terminator());
  // Closed before the terminator was read, so READ fails here, whereas a file closed after it goes
  // on giving terminators.
  VOC_IO::CLOSE(file_);
  EXPECT_EQ(next_failure(), "VOC_IO.STATUS_ERROR");
  VOC_IO::VOC_FILE created;
  created.READING = false;
  // With AT_END tested first, this READ would give a terminator instead of failing.
  created.AT_END = true;  // the reading test comes first
  EXPECT_EQ(describe(failure_of([&] { VOC_IO::READ(created, block_); })), "VOC_IO.STATUS_ERROR");
}

// Each row of the reader's failure table: the failure, and where the file
// position stands afterwards (bytes after the header).
TEST_F(VocReader, MalformedBlocks) {
  struct Case {
    const char* what;
    builder blocks;
    const char* failure;
    // Shows how far READ got before it gave up. A wrong marker length stops after type and length
    // (1 + 3 = 4), a marker value out of range after its two bytes as well (6), and a sound rate
    // out of range before the packing byte is read (5). Moving a check in the reader changes these
    // numbers.
    std::uint32_t consumed;
    int good_blocks = 0;  // complete blocks read before the fault
  } cases[] = {
      {"end where a type byte is due", builder().marker(3), "VOC_IO.DATA_ERROR", 6, 1},
      {"end inside a length", builder().u8(4).u8(2).u8(0), "VOC_IO.STATUS_ERROR", 3},
      {"end before the time constant", builder().u8(1).u24(10), "VOC_IO.STATUS_ERROR", 4},
      {"end before the packing", builder().u8(1).u24(10).u8(156), "VOC_IO.STATUS_ERROR", 5},
      {"end inside a marker number", builder().u8(4).u24(2).u8(1), "VOC_IO.STATUS_ERROR", 5},
      {"end inside a silence rate", builder().u8(3).u24(3).u16(5), "VOC_IO.STATUS_ERROR", 6},
      {"continuation first", builder().continuation(10), "VOC_IO.DATA_ERROR", 1},
      {"silence of length 4", builder().block(3, 4, {1, 2, 3, 4}), "VOC_IO.DATA_ERROR", 4},
      {"marker of length 3", builder().block(4, 3, {1, 2, 3}), "VOC_IO.DATA_ERROR", 4},
      {"repeat of length 1", builder().block(6, 1, {1}), "VOC_IO.DATA_ERROR", 4},
      {"end repeat of length 1", builder().block(7, 1, {1}), "VOC_IO.DATA_ERROR", 4},
      {"samples cut short", builder().block(1, 12, {156, 0, 1, 2, 3}), "VOC_IO.DATA_ERROR", 9},
      {"text cut short", builder().block(5, 6, {'a', 'b'}), "VOC_IO.DATA_ERROR", 6},
      {"text without its zero", builder().block(5, 3, {'a', 'b', 'c'}), "VOC_IO.DATA_ERROR", 7},
      {"text ending at the file's end", builder().block(5, 3, {'a', 'b'}), "VOC_IO.DATA_ERROR", 6},
      {"type code 8", builder().u8(8), "CONSTRAINT_ERROR 13 8", 1},
      {"type code 255", builder().u8(255), "CONSTRAINT_ERROR 13 255", 1},
      {"packing code 4", builder().block(1, 3, {156, 4, 0}), "CONSTRAINT_ERROR 1 4", 6},
      {"time constant 226", builder().block(1, 3, {226, 0, 0}), "CONSTRAINT_ERROR 13 33333", 5},
      {"time constant 255", builder().block(1, 3, {255, 0, 0}), "CONSTRAINT_ERROR 13 1000000", 5},
      {"silence time constant 226", builder().block(3, 3, {1, 0, 226}), "CONSTRAINT_ERROR 13 33333",
       7},
      {"sound length 1", builder().block(1, 1, {156}), "CONSTRAINT_ERROR 13 -1", 4},
      {"sound length 0", builder().block(1, 0, {}), "CONSTRAINT_ERROR 13 -2", 4},
      {"text length 0", builder().block(5, 0, {}), "CONSTRAINT_ERROR 13 -1", 4},
      {"text length 20002", builder().block(5, 20002, {}), "CONSTRAINT_ERROR 13 20001", 4},
      {"marker 0", builder().marker(0), "CONSTRAINT_ERROR 13 0", 6},
      {"marker 65535", builder().marker(65535), "CONSTRAINT_ERROR 13 65535", 6},
      {"repeat count 0", builder().start_repeat(0), "CONSTRAINT_ERROR 13 0", 6},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    dos_.add_file("song.voc", builder().header().raw(c.blocks.get()).get());
    // The case before leaves its file open, so each case starts from a fresh VOC_FILE; the member
    // is used because next_failure() and position() work on it.
    file_ = VOC_IO::VOC_FILE{};
    VOC_IO::OPEN("song.voc", file_);
    for (int good = 0; good < c.good_blocks; ++good) VOC_IO::READ(file_, block_);
    EXPECT_EQ(next_failure(), c.failure);
    EXPECT_EQ(position() - 26, c.consumed);
    EXPECT_TRUE(file_.FILE.OPENED);
  }
}

TEST_F(VocReader, SamplesCutShortLeaveRemaining) {
  open(builder().header().block(1, 102, {156, 0, 1, 2, 3}));
  EXPECT_EQ(next_failure(), "VOC_IO.DATA_ERROR");
  EXPECT_TRUE(file_.SOUND.ACTIVE);
  // Length 102 less the time constant and packing bytes leaves 100 samples. Three were there to
  // read, yet the count stays at 100, not 97: a piece that comes up short is not subtracted.
  EXPECT_EQ(file_.SOUND.REMAINING, 100);
}

TEST_F(VocReader, CloseOfACreatedFileWritesTheTerminator) {
  dos_.add_file("out.voc", {});
  VOC_IO::VOC_FILE created;
  DOS_IO::CREATE("out.voc", created.FILE);
  // The file was made through DOS_IO directly, so the flag that marks it as being written is set
  // by hand; CLOSE writes the terminator for such a file.
  created.READING = false;
  dos_.set_free_space(0);
  EXPECT_EQ(describe(failure_of([&] { VOC_IO::CLOSE(created); })), "VOC_IO.DISK_FULL");
  // A failed terminator write leaves the file open, so CLOSE can be called again once there is
  // room.
  EXPECT_TRUE(created.FILE.OPENED);
  dos_.set_free_space(1);
  VOC_IO::CLOSE(created);
  EXPECT_FALSE(created.FILE.OPENED);
  // Exactly one zero byte: the failed attempt left nothing behind.
  EXPECT_EQ(*dos_.file("out.voc"), (fake::dos_services::bytes{0}));
}

TEST_F(VocReader, FailureInsideAStepCarriesItsCallersAndLines) {
  // A marker's type byte and one of its three length bytes, so the failure comes while the length
  // is being read.
  open(builder().header().u8(4).u8(2));
  runtime::operation caller{"SONOLIST", runtime::source_location{}};
  // The READ call must stay on the very next line; anything put between the two, even a comment,
  // makes this number wrong.
  const int call_line = __LINE__ + 1;
  const auto raised = failure_of([&] { VOC_IO::READ(file_, block_); });
  ASSERT_TRUE(raised);
  EXPECT_TRUE(raised->is(VOC_IO::STATUS_ERROR));
  // The stack runs from the outermost caller to the innermost step, and each entry's line is the
  // place it was called from.
  ASSERT_EQ(raised->stack().size(), 3U);
  EXPECT_STREQ(raised->stack()[2].name, "VOC_IO.READ.THIS_LENGTH");
  EXPECT_STREQ(raised->stack()[1].name, "VOC_IO.READ");
  EXPECT_STREQ(raised->stack()[0].name, "SONOLIST");
  EXPECT_EQ(raised->stack()[1].line, call_line);
  // The expected lines are found by searching voc_io.cc for these pieces of text, so renaming the
  // functions there means changing them here too.
  EXPECT_EQ(raised->line(),
            source_line("voc/voc_io.cc", "std::int32_t THIS_LENGTH(", "read_exactly("));
  EXPECT_EQ(raised->stack()[2].line,
            source_line("voc/voc_io.cc", "void read_marker(", "require_length("));
}

}  // namespace
