/*
 * Drives the VOC writing operations and checks what they leave behind, as raw bytes, as blocks and
 * as what READ gives back. The VocWriter tests work on a fake DOS disk: create() puts the 26-byte
 * file header in place, the operations append blocks, and read_back() closes the file, which adds
 * the terminator, and reads it again. Failure tests shrink the free space or pass bad values, then
 * look at the error, the DOS write count and the bytes that got through. Tables of cases start
 * with a new VOC_FILE per round, since CREATE refuses one that is still open. The
 * VocWriterOnTheHost tests repeat a part of this on real files, with /dev/full as the full disk
 * and sox as an independent reader.
 */
#include "voc/voc_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/host_dos.h"
#include "tests/support/child_process.h"
#include "tests/support/failure_matchers.h"
#include "tests/support/fake_dos_fixture.h"
#include "tests/support/source_lines.h"
#include "tests/support/voc_blocks.h"
#include "tests/support/voc_bytes.h"
#include "voc/voc_io.h"

namespace {

using fake::dos_function;
using testing_support::describe;
using testing_support::failure_of;
using testing_support::source_line;
using VOC_DATA::BLOCK_TYPE;
using VOC_DATA::PACKING;
using VOC_DATA::VOC_BLOCK;
using bytes = std::vector<std::uint8_t>;

constexpr const char* out_name = "out.voc";

// The value depends only on the index, so a short pattern equals the start of a longer one. A
// piece from the middle of a sound therefore has to be compared with a slice of the long pattern,
// not with a fresh short one.
bytes pattern(std::size_t count) {
  bytes samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = voc_bytes::sample_at(i);
  return samples;
}

// What READ gave, or what a builder made, reduced to the fields that its kind
// carries; it converts from a VOC_BLOCK, so the builders give expected ones.
struct record {
  // Fields that a kind does not carry keep these defaults. Equality compares every field, so a
  // leftover from an earlier block in the reused VOC_BLOCK cannot make two records differ.
  BLOCK_TYPE kind = BLOCK_TYPE::TERMINATOR;
  int size = 0;
  int rate = 0;
  PACKING pack = PACKING::UNPACKED;
  bytes samples;
  std::int32_t duration = 0;
  std::int32_t mark = 0;
  std::string text;
  std::int32_t repeats = 0;

  // SIZE is taken for every kind, also for those without a payload field below, so a terminator
  // with a wrong size compares unequal.
  record(const VOC_BLOCK& b) : kind(b.KIND), size(b.SIZE) {  // NOLINT: converts on purpose
    switch (b.KIND) {
      case BLOCK_TYPE::VOICE_DATA:
        rate = b.RATE;
        pack = b.PACK;
        // SIZE bounds the copy; the bytes after it in the fixed buffer do not belong to this
        // block.
        samples.assign(b.SAMPLES.begin(), b.SAMPLES.begin() + b.SIZE);
        break;
      case BLOCK_TYPE::SILENCE: duration = b.DURATION; break;
      case BLOCK_TYPE::MARKER: mark = b.MARK; break;
      case BLOCK_TYPE::TEXT: text.assign(b.CHARS.data(), b.SIZE); break;
      case BLOCK_TYPE::START_REPEAT: repeats = b.REPEATS; break;
      // END_REPEAT and TERMINATOR come here: their kind and size say everything.
      default: break;
    }
  }
  bool operator==(const record&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// record. It gives the length of a text and leaves samples out, which keeps a failure on a
// 20000-byte record readable.
void PrintTo(const record& r, std::ostream* out) {
  *out << VOC_DATA::IMAGE(r.kind) << " size " << r.size << " rate " << r.rate << " pack "
       << VOC_DATA::IMAGE(r.pack) << " duration " << r.duration << " mark " << r.mark << " repeats "
       << r.repeats << " text of " << r.text.size();
}

using voc_blocks::end_repeat;
using voc_blocks::marker;
using voc_blocks::silence;
using voc_blocks::sound;
using voc_blocks::start_repeat;
using voc_blocks::terminator;
using voc_blocks::text;

class VocWriter : public testing_support::FakeDos {
 protected:
  void create() { VOC_IO::CREATE(out_name, file_); }
  // The file must exist on the fake disk, since the result is dereferenced without a check; call
  // create() first.
  const bytes& written() const { return *dos_.file(out_name); }
  // This also works on a file that is still open, where the list has no terminator at its end yet.
  std::vector<voc_bytes::block_at> blocks() const { return voc_bytes::blocks_of(written()); }

  // Closes the created file and reads it back to its terminator.
  std::vector<record> read_back() {
    // CLOSE must come first: it writes the terminator on which the loop below stops.
    VOC_IO::CLOSE(file_);
    VOC_IO::VOC_FILE reader;
    VOC_IO::OPEN(out_name, reader);
    std::vector<record> got;
    do {
      VOC_IO::READ(reader, *block_);
      // The push converts *block_ to a record, which copies the payload before the next READ
      // reuses the block.
      got.push_back(*block_);
    } while (block_->KIND != BLOCK_TYPE::TERMINATOR);
    VOC_IO::CLOSE(reader);
    return got;
  }

  VOC_IO::VOC_FILE file_;
  // One block serves all the reads of a test, so its contents last only until the next READ.
  std::unique_ptr<VOC_BLOCK> block_ = std::make_unique<VOC_BLOCK>();
};

TEST_F(VocWriter, CreateThenCloseIs27BytesReadingBackAsOneTerminator) {
  dos_.add_file(out_name, {9, 9, 9});  // an existing file is emptied
  create();
  EXPECT_FALSE(file_.READING);
  EXPECT_TRUE(file_.FILE.OPENED);
  VOC_IO::CLOSE(file_);
  EXPECT_FALSE(file_.FILE.OPENED);
  ASSERT_EQ(written().size(), 27U);
  // 26 bytes of header and a terminator of a single byte, which carries no length field, make 27.
  EXPECT_EQ(written(), voc_bytes::builder().header().terminator().get());
  EXPECT_EQ(std::string(written().begin(), written().begin() + 20), "Creative Voice File\x1A");

  VOC_IO::VOC_FILE reader;
  VOC_IO::OPEN(out_name, reader);
  // The second pass shows that reading past the terminator gives the terminator again instead of
  // failing.
  for (int read = 0; read < 2; ++read) {
    // A different kind is put in beforehand, so the check fails if READ leaves KIND untouched.
    block_->KIND = BLOCK_TYPE::MARKER;
    VOC_IO::READ(reader, *block_);
    EXPECT_EQ(block_->KIND, BLOCK_TYPE::TERMINATOR);
    EXPECT_EQ(block_->SIZE, 0);
  }
  EXPECT_TRUE(reader.AT_END);
}

TEST_F(VocWriter, ReadOnACreatedFileIsStatusError) {
  create();
  // Counting DOS reads around the call shows that READ refuses the file before it asks DOS for
  // anything.
  const int reads = dos_.calls(dos_function::read_file);
  EXPECT_EQ(describe(failure_of([&] { VOC_IO::READ(file_, *block_); })), "VOC_IO.STATUS_ERROR");
  EXPECT_EQ(dos_.calls(dos_function::read_file), reads);
  EXPECT_TRUE(file_.FILE.OPENED);
  // The refused READ does no harm to the file: it still closes properly and reads back as empty.
  EXPECT_EQ(read_back(), std::vector<record>{terminator()});
}

TEST_F(VocWriter, CreateInAMissingDirectoryIsNameError) {
  EXPECT_EQ(describe(failure_of([&] { VOC_IO::CREATE("nodir/out.voc", file_); })),
            "VOC_IO.NAME_ERROR");
  EXPECT_FALSE(file_.FILE.OPENED);
  // READING is true in a fresh VOC_FILE and stays so here, because no file was created.
  EXPECT_TRUE(file_.READING);
  create();
  // A VOC_FILE that is open cannot be created again. The error comes from DOS_IO, not VOC_IO, and
  // the first file stays open.
  EXPECT_EQ(describe(failure_of([&] { VOC_IO::CREATE("other.voc", file_); })), "DOS_IO.USE_ERROR");
  EXPECT_TRUE(file_.FILE.OPENED);
}

TEST_F(VocWriter, EveryWritingOperationReadsBackBlockForBlock) {
  const std::string longest(20000, 'z');
  const bytes long_sound = pattern(45000);
  create();
  VOC_IO::WRITE_TEXT(file_, "Hello");
  VOC_IO::WRITE_TEXT(file_, "");
  VOC_IO::WRITE_TEXT(file_, longest);
  VOC_IO::WRITE_SOUND(file_, 8000, PACKING::UNPACKED, pattern(3));
  // A sound without samples still writes its block, and so sets the rate and packing that the
  // continuation on the next line takes over.
  VOC_IO::WRITE_SOUND(file_, 22050, PACKING::HALVED, bytes{});
  VOC_IO::WRITE_SOUND(file_, pattern(5));
  VOC_IO::WRITE_SILENCE(file_, 1000, 10000);
  VOC_IO::WRITE_SOUND(file_, bytes{});  // continues across the silence
  // 45000 samples fit in one block, but READ hands out at most 20000 at a time, so this call gives
  // three records: 20000, 20000 and 5000.
  VOC_IO::WRITE_SOUND(file_, 3906, PACKING::QUARTERED, long_sound);
  VOC_IO::WRITE_SOUND(file_, 32767, PACKING::THIRDS, pattern(1));
  // Both ends of the silence range: 65536 periods at the lowest rate here, and one period at the
  // highest rate on the next line.
  VOC_IO::WRITE_SILENCE(file_, 65536, 3906);
  VOC_IO::WRITE_SILENCE(file_, 1, 32767);
  VOC_IO::WRITE_SILENCE(file_, 0.5);
  VOC_IO::WRITE_MARKER(file_, 1);
  VOC_IO::WRITE_MARKER(file_, 65534);
  VOC_IO::WRITE_REPEAT(file_, 1);
  VOC_IO::WRITE_REPEAT(file_, 65535);
  VOC_IO::WRITE_END_REPEAT(file_);

  // Rates come back as the file can hold them, so 22050 reads as 22222. Silences are in 1/4096
  // second, rounded down: 1000 periods at 10000 Hz are 1000 * 4096 / 10000 = 409.6, so 409; 65536
  // periods at 3906 Hz give 68723; one period at 32258 Hz is under one unit and gives 0.
  const std::vector<record> expected = {
      text("Hello"),
      text(""),
      text(longest),
      sound(8000, PACKING::UNPACKED, pattern(3)),
      sound(22222, PACKING::HALVED, {}),
      sound(22222, PACKING::HALVED, pattern(5)),
      silence(409),
      sound(22222, PACKING::HALVED, {}),
      sound(3906, PACKING::QUARTERED, bytes(long_sound.begin(), long_sound.begin() + 20000)),
      sound(3906, PACKING::QUARTERED,
            bytes(long_sound.begin() + 20000, long_sound.begin() + 40000)),
      sound(3906, PACKING::QUARTERED, bytes(long_sound.begin() + 40000, long_sound.end())),
      sound(32258, PACKING::THIRDS, pattern(1)),
      silence(68723),
      silence(0),
      silence(2048),
      marker(1),
      marker(65534),
      start_repeat(1),
      start_repeat(65535),
      end_repeat(),
      terminator(),
  };
  const std::vector<record> got = read_back();
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "record " << i;

  // One block per call, each as long as its payload, and the terminator last.
  struct shape {
    std::uint8_t type;
    std::uint32_t length;
    bool operator==(const shape&) const = default;
  };
  // Lengths count what follows the block header: "Hello" takes 6 with its zero byte, and 3 samples
  // take 5 with the rate and packing bytes. The 45000-sample sound is one shape here but three
  // records above, so there are 19 shapes for 21 records.
  std::vector<shape> shapes;
  for (const voc_bytes::block_at& block : blocks()) shapes.push_back({block.type, block.length});
  const std::vector<shape> expected_shapes = {
      {5, 6}, {5, 1}, {5, 20001}, {1, 5}, {1, 2}, {2, 5}, {3, 3}, {2, 0}, {1, 45002}, {1, 3},
      {3, 3}, {3, 3}, {3, 3},     {4, 2}, {4, 2}, {6, 2}, {6, 2}, {7, 0}, {0, 0}};
  EXPECT_TRUE(shapes == expected_shapes);
  // The terminator's payload position is the end of the file, so no byte follows it.
  EXPECT_EQ(blocks().back().payload, written().size());
}

TEST_F(VocWriter, BlockBytesFollowTheLayout) {
  create();
  VOC_IO::WRITE_SOUND(file_, 10000, PACKING::HALVED, bytes{0xAB, 0xCD});
  VOC_IO::WRITE_SILENCE(file_, 1000, 10000);
  VOC_IO::WRITE_MARKER(file_, 0x1234);
  VOC_IO::WRITE_TEXT(file_, "ok");
  VOC_IO::WRITE_REPEAT(file_, 0xFFFF);
  VOC_IO::WRITE_END_REPEAT(file_);
  VOC_IO::CLOSE(file_);
  // The first 26 bytes are the file header, which another test checks.
  const bytes blocks_only(written().begin() + 26, written().end());
  // Lengths take three bytes, low byte first. The sound's 4 is a time constant of 156, packing
  // code 1 and two samples; the silence stores 1000 periods as 999, which is 0xE7 0x03; the text's
  // 3 includes its zero byte.
  EXPECT_EQ(blocks_only, (bytes{1, 4, 0, 0, 156,  1,    0xAB, 0xCD,  //
                                3, 3, 0, 0, 0xE7, 0x03, 156,         //
                                4, 2, 0, 0, 0x34, 0x12,              //
                                5, 3, 0, 0, 'o',  'k',  0,           //
                                6, 2, 0, 0, 0xFF, 0xFF,              //
                                7, 0, 0, 0,                          //
                                0}));
}

// A time constant is 256 less the sample period in microseconds. For 11025 Hz the period is 90.7,
// the nearest whole one is 91, so the byte is 165, and reading gives 1000000 / 91 = 10989. The
// halfway cases go by whole rates: 3929 lies as far from 3921 as from 3937, and 31754 as far from
// 31250 as from 32258.
TEST_F(VocWriter, RatesBecomeTheNearestTimeConstant) {
  struct Case {
    std::int32_t rate_hz;
    std::uint8_t time_constant;
    // The rate READ gives is 1000000 / (256 - time_constant), rounded down.
    std::int16_t read_rate;
  } cases[] = {
      {3906, 0, 3906},
      {3907, 0, 3906},
      {4000, 6, 4000},
      {8000, 131, 8000},
      {10000, 156, 10000},
      {11025, 165, 10989},
      {22050, 211, 22222},
      {32258, 225, 32258},
      {32767, 225, 32258},
      // Halfway between two rates, the lower wins.
      {3929, 1, 3921},
      {31754, 224, 31250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate_hz);
    file_ = VOC_IO::VOC_FILE{};
    create();
    VOC_IO::WRITE_SOUND(file_, c.rate_hz, PACKING::UNPACKED, bytes{});
    VOC_IO::WRITE_SILENCE(file_, 1, c.rate_hz);
    const auto found = blocks();
    // The file is still open, so only the two blocks are certain to be listed; the terminator
    // comes with read_back().
    ASSERT_GE(found.size(), 2U);
    EXPECT_EQ(written()[found[0].payload], c.time_constant);
    // In a silence the time constant follows the two-byte period count, while in a sound it is the
    // first payload byte.
    EXPECT_EQ(written()[found[1].payload + 2], c.time_constant);
    const std::vector<record> got = read_back();
    ASSERT_EQ(got.size(), 3U);
    EXPECT_EQ(got[0].rate, c.read_rate);
  }
}

TEST_F(VocWriter, SilenceInSeconds) {
  struct Case {
    double seconds;
    // The file stores one less than the count, so 0 means one period and 65535 means 65536.
    std::uint16_t periods_less_one;
    std::uint8_t time_constant;
    // In 1/4096 second, worked out from the whole-number rate. The longest pause gives 65536 *
    // 4096 / 3906 = 68723, although 16.777216 seconds are 68719 such units, because the true rate
    // for a period of 256 is 3906.25.
    std::int32_t duration;
  } cases[] = {
      {0.0, 0, 225, 0},              // the shortest pause, 31 microseconds
      {0.25, 999, 6, 1024},          // 1000 periods at 4000 per second
      {0.5, 1999, 6, 2048},          //
      {1.0, 3999, 6, 4096},          //
      {16.0, 63999, 6, 65536},       //
      {1.0 / 3, 1442, 25, 1365},     // 1443 periods of 231 microseconds
      {16.777216, 65535, 0, 68723},  // the longest: 65536 periods of 256
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    file_ = VOC_IO::VOC_FILE{};
    create();
    VOC_IO::WRITE_SILENCE(file_, c.seconds);
    const std::size_t payload = blocks().at(0).payload;
    // The count is stored low byte first.
    EXPECT_EQ(written()[payload] | (written()[payload + 1] << 8), c.periods_less_one);
    EXPECT_EQ(written()[payload + 2], c.time_constant);
    EXPECT_EQ(read_back(), (std::vector<record>{silence(c.duration), terminator()}));
  }
}

// Over the whole range, the pause written is within half the longest period
// (128 microseconds) of the length asked for, and READ gives it within 1.1 ms.
TEST_F(VocWriter, SilenceInSecondsStaysCloseOverTheRange) {
  std::vector<double> lengths;
  for (double seconds = 0; seconds <= 16.777216; seconds += 0.0731) lengths.push_back(seconds);
  for (double seconds = 0.00001; seconds < 0.01; seconds += 0.000137) lengths.push_back(seconds);
  // The steps of 0.0731 do not land on the upper limit, so it is added by hand.
  lengths.push_back(16.777216);
  create();
  for (const double seconds : lengths) VOC_IO::WRITE_SILENCE(file_, seconds);
  // The blocks are taken before the file is closed, so there is one for each length and none for
  // the terminator; the records below have one more.
  const auto found = blocks();
  const std::vector<record> got = read_back();
  ASSERT_EQ(got.size(), lengths.size() + 1);
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    SCOPED_TRACE(lengths[i]);
    const std::size_t payload = found[i].payload;
    // This undoes the encoding: one is added back to the stored count, and the period is 256 less
    // the time constant, so 999 and 6 mean 1000 periods of 250 microseconds.
    const int periods = (written()[payload] | (written()[payload + 1] << 8)) + 1;
    const int period_us = 256 - written()[payload + 2];
    EXPECT_NEAR(periods * period_us * 1e-6, lengths[i], 128e-6);
    // This limit is wider because READ divides by a rounded-down rate. At the longest pause that
    // alone adds 65536 / 3906 - 16.777216, about 1.07 ms.
    EXPECT_NEAR(got[i].duration / 4096.0, lengths[i], 1.1e-3);
  }
}

// The cases sit just outside the limits: rates 3906 to 32767, 1 to 65536 periods, markers 1 to
// 65534, texts up to 20000 characters, repeat counts 1 to 65535. The values on the limits are
// written with success in other tests.
TEST_F(VocWriter, ValuesOutsideTheReadersRangeFailBeforeWriting) {
  using call = std::function<void(VOC_IO::VOC_FILE&)>;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    call write;
    // The last number of a CONSTRAINT_ERROR is the rejected value. For seconds it is in 1/4096
    // second, cut to a whole number: -0.001 gives -4 (from -4.096) and 16.7773 gives 68719.
    // Not-a-number shows as 0 and infinity as the largest 32-bit value.
    const char* failure;
  } cases[] = {
      {"rate 3905", [](auto& f) { VOC_IO::WRITE_SOUND(f, 3905, PACKING::UNPACKED, bytes(4)); },
       "CONSTRAINT_ERROR 13 3905"},
      {"rate 32768", [](auto& f) { VOC_IO::WRITE_SOUND(f, 32768, PACKING::UNPACKED, bytes(4)); },
       "CONSTRAINT_ERROR 13 32768"},
      {"rate 44100", [](auto& f) { VOC_IO::WRITE_SOUND(f, 44100, PACKING::UNPACKED, bytes(4)); },
       "CONSTRAINT_ERROR 13 44100"},
      {"rate 0", [](auto& f) { VOC_IO::WRITE_SOUND(f, 0, PACKING::UNPACKED, bytes(4)); },
       "CONSTRAINT_ERROR 13 0"},
      {"packing code 4",
       [](auto& f) { VOC_IO::WRITE_SOUND(f, 8000, static_cast<PACKING>(4), bytes(4)); },
       "CONSTRAINT_ERROR 1 4"},
      {"continuation before any sound", [](auto& f) { VOC_IO::WRITE_SOUND(f, bytes(4)); },
       "VOC_IO.STATUS_ERROR"},
      {"0 periods", [](auto& f) { VOC_IO::WRITE_SILENCE(f, 0, 8000); }, "CONSTRAINT_ERROR 13 0"},
      {"65537 periods", [](auto& f) { VOC_IO::WRITE_SILENCE(f, 65537, 8000); },
       "CONSTRAINT_ERROR 13 65537"},
      {"silence rate 32768", [](auto& f) { VOC_IO::WRITE_SILENCE(f, 1, 32768); },
       "CONSTRAINT_ERROR 13 32768"},
      {"negative seconds", [](auto& f) { VOC_IO::WRITE_SILENCE(f, -0.001); },
       "CONSTRAINT_ERROR 13 -4"},
      {"past the longest pause", [](auto& f) { VOC_IO::WRITE_SILENCE(f, 16.7773); },
       "CONSTRAINT_ERROR 13 68719"},
      {"not a number", [nan](auto& f) { VOC_IO::WRITE_SILENCE(f, nan); }, "CONSTRAINT_ERROR 13 0"},
      {"for ever", [infinity](auto& f) { VOC_IO::WRITE_SILENCE(f, infinity); },
       "CONSTRAINT_ERROR 13 2147483647"},
      {"marker 0", [](auto& f) { VOC_IO::WRITE_MARKER(f, 0); }, "CONSTRAINT_ERROR 13 0"},
      {"marker 65535", [](auto& f) { VOC_IO::WRITE_MARKER(f, 65535); },
       "CONSTRAINT_ERROR 13 65535"},
      {"text of 20001", [](auto& f) { VOC_IO::WRITE_TEXT(f, std::string(20001, 'a')); },
       "CONSTRAINT_ERROR 13 20001"},
      {"repeat count 0", [](auto& f) { VOC_IO::WRITE_REPEAT(f, 0); }, "CONSTRAINT_ERROR 13 0"},
      {"repeat count 65536", [](auto& f) { VOC_IO::WRITE_REPEAT(f, 65536); },
       "CONSTRAINT_ERROR 13 65536"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    file_ = VOC_IO::VOC_FILE{};
    create();
    // Taken after create(), whose header write would otherwise be counted.
    const int writes = dos_.calls(dos_function::write_file);
    EXPECT_EQ(describe(failure_of([&] { c.write(file_); })), c.failure);
    EXPECT_EQ(dos_.calls(dos_function::write_file), writes);
    EXPECT_TRUE(file_.FILE.OPENED);
    // The file is still usable after the refusal: it closes normally and holds nothing but the
    // terminator.
    EXPECT_EQ(read_back(), std::vector<record>{terminator()});
  }
}

// Every writing operation, with good values, and the bytes its block takes.
struct writing_operation {
  // The name as it stands on the failure stack, so both forms of WRITE_SILENCE share one.
  const char* name;
  std::function<void(VOC_IO::VOC_FILE&)> write;
  // The 4-byte block header plus the payload. ShortWritesAreDiskFull uses it as the exact space
  // needed, so it has to change together with the values in the call.
  std::size_t block_bytes;
};

// Each operation must succeed as the first one on a new file, so the continuing form of
// WRITE_SOUND is not here. The 70000 samples are more than one DOS write can take, as its count
// has 16 bits.
std::vector<writing_operation> writing_operations() {
  return {
      {"VOC_IO.WRITE_SOUND",
       [](auto& f) { VOC_IO::WRITE_SOUND(f, 8000, PACKING::UNPACKED, pattern(70000)); },
       4 + 2 + 70000},
      {"VOC_IO.WRITE_SILENCE", [](auto& f) { VOC_IO::WRITE_SILENCE(f, 100, 8000); }, 4 + 3},
      {"VOC_IO.WRITE_SILENCE", [](auto& f) { VOC_IO::WRITE_SILENCE(f, 0.5); }, 4 + 3},
      {"VOC_IO.WRITE_MARKER", [](auto& f) { VOC_IO::WRITE_MARKER(f, 5); }, 4 + 2},
      {"VOC_IO.WRITE_TEXT", [](auto& f) { VOC_IO::WRITE_TEXT(f, "some words"); }, 4 + 11},
      {"VOC_IO.WRITE_REPEAT", [](auto& f) { VOC_IO::WRITE_REPEAT(f, 3); }, 4 + 2},
      {"VOC_IO.WRITE_END_REPEAT", [](auto& f) { VOC_IO::WRITE_END_REPEAT(f); }, 4},
  };
}

TEST_F(VocWriter, WritingNeedsAFileMadeByCreateAndStillOpen) {
  dos_.add_file("song.voc", voc_bytes::builder().header().terminator().get());
  const auto fresh = [] { return VOC_IO::VOC_FILE{}; };
  const auto opened = [] {
    VOC_IO::VOC_FILE f;
    VOC_IO::OPEN("song.voc", f);
    return f;
  };
  const auto closed = [] {
    VOC_IO::VOC_FILE f;
    VOC_IO::CREATE(out_name, f);
    // With a sound already written, a continuation on this file is refused for being closed, not
    // for having nothing to continue.
    VOC_IO::WRITE_SOUND(f, 8000, PACKING::UNPACKED, pattern(2));
    VOC_IO::CLOSE(f);
    return f;
  };
  struct State {
    const char* what;
    std::function<VOC_IO::VOC_FILE()> make;
  } states[] = {{"never opened", fresh}, {"opened for reading", opened}, {"closed", closed}};
  auto operations = writing_operations();
  // Added only here: it needs an earlier sound, so on a newly created file it would fail even with
  // enough space.
  operations.push_back(
      {"continuation", [](auto& f) { VOC_IO::WRITE_SOUND(f, pattern(2)); }, 4 + 2});
  for (const State& state : states) {
    for (const writing_operation& operation : operations) {
      SCOPED_TRACE(std::string(state.what) + ", " + operation.name);
      VOC_IO::VOC_FILE f = state.make();
      // Counted after make(), because the closed state writes a whole file of its own.
      const int writes = dos_.calls(dos_function::write_file);
      EXPECT_EQ(describe(failure_of([&] { operation.write(f); })), "VOC_IO.STATUS_ERROR");
      EXPECT_EQ(dos_.calls(dos_function::write_file), writes);
    }
  }
  // The file opened for reading has not changed by a byte.
  EXPECT_EQ(*dos_.file("song.voc"), voc_bytes::builder().header().terminator().get());
}

// A write that DOS cuts short fails with DISK_FULL and leaves the file open,
// wherever in the block it comes: in the block header, at the start of the
// payload, or at its last byte (for the sound, in its second DOS write).
TEST_F(VocWriter, ShortWritesAreDiskFull) {
  for (const writing_operation& operation : writing_operations()) {
    for (const std::size_t free_bytes :
         {std::size_t{0}, std::size_t{3}, std::size_t{4}, operation.block_bytes - 1}) {
      // WRITE_END_REPEAT takes 4 bytes in all, so with 4 free it would succeed; that case is
      // skipped.
      if (free_bytes >= operation.block_bytes) continue;
      SCOPED_TRACE(std::string(operation.name) + " with " + std::to_string(free_bytes) +
                   " bytes free");
      file_ = VOC_IO::VOC_FILE{};
      // The previous round left the disk nearly full. CREATE needs room for its header, so the
      // space is opened up first and cut down only after create().
      dos_.set_free_space(std::numeric_limits<std::size_t>::max());
      create();
      dos_.set_free_space(free_bytes);
      const auto raised = failure_of([&] { operation.write(file_); });
      ASSERT_TRUE(raised);
      EXPECT_TRUE(raised->is(VOC_IO::DISK_FULL));
      std::vector<std::string> names;
      for (const runtime::stack_entry& entry : raised->stack()) names.emplace_back(entry.name);
      std::vector<std::string> expected{operation.name};
      // With fewer than 4 bytes free the block header itself is cut short, so the helper that
      // writes it appears on the stack after the operation that called it.
      if (free_bytes < 4) expected.emplace_back("VOC_IO.WRITE_BLOCK_HEADER");
      EXPECT_EQ(names, expected);
      EXPECT_TRUE(file_.FILE.OPENED);
      // The bytes that did fit stay in the file; nothing is rolled back.
      EXPECT_EQ(written().size(), 26 + free_bytes);
    }
    // With room for the block, the same call succeeds.
    file_ = VOC_IO::VOC_FILE{};
    dos_.set_free_space(std::numeric_limits<std::size_t>::max());
    create();
    // Exactly the block's size is enough, which shows that the operation writes no byte more than
    // block_bytes says.
    dos_.set_free_space(operation.block_bytes);
    EXPECT_FALSE(failure_of([&] { operation.write(file_); })) << operation.name;
    EXPECT_EQ(written().size(), 26 + operation.block_bytes);
  }
}

// The report of a failure inside a writing operation names the operation's
// own statement, also when a helper that writes a piece of the block raises
// it; one in the block header adds WRITE_BLOCK_HEADER, called from there.
TEST_F(VocWriter, FailuresAreReportedOnTheOperationsStatement) {
  // Lines are looked up by the text of the definition and the statement, so rewording either in
  // voc_writer.cc means changing the strings here too.
  const auto writer_line = [](const char* operation, const char* statement) {
    return source_line("voc/voc_writer.cc", operation, statement);
  };
  const int header_write = writer_line("void WRITE_BLOCK_HEADER(", "write_all(");
  const char* const sound = "void WRITE_SOUND(VOC_FILE& F, std::int32_t";
  const char* const continuation = "void WRITE_SOUND(VOC_FILE& F, std::span";
  const char* const silence = "void WRITE_SILENCE(VOC_FILE& F, std::int32_t";
  struct Case {
    const char* what;
    // Chosen so that the space runs out inside the wanted statement. For "continuation's payload"
    // the empty sound takes 4 + 2, the continuation's header takes 4, and nothing is left for its
    // samples.
    std::size_t free_bytes;
    std::function<void(VOC_IO::VOC_FILE&)> write;
    const char* failure;
    const char* operation;  // how its definition starts
    const char* statement;
    // True when the failure arises in WRITE_BLOCK_HEADER, which puts a second entry on the stack.
    bool in_block_header;
  } cases[] = {
      {"rate of a sound", 100,
       [](auto& f) { VOC_IO::WRITE_SOUND(f, 3905, PACKING::UNPACKED, pattern(2)); },
       "CONSTRAINT_ERROR 13 3905", sound, "time_constant_for(", false},
      {"samples of a sound", 4 + 2 + 1,
       [](auto& f) { VOC_IO::WRITE_SOUND(f, 8000, PACKING::UNPACKED, pattern(2)); },
       "VOC_IO.DISK_FULL", sound, "write_all(F, samples", false},
      {"continuation's payload", 4 + 2 + 4,
       [](auto& f) {
         VOC_IO::WRITE_SOUND(f, 8000, PACKING::UNPACKED, bytes{});
         VOC_IO::WRITE_SOUND(f, pattern(2));
       },
       "VOC_IO.DISK_FULL", continuation, "write_continuations(", false},
      {"continuation's header", 4 + 2,
       [](auto& f) {
         VOC_IO::WRITE_SOUND(f, 8000, PACKING::UNPACKED, bytes{});
         VOC_IO::WRITE_SOUND(f, pattern(2));
       },
       "VOC_IO.DISK_FULL", continuation, "write_continuations(", true},
      {"rate of a silence", 100, [](auto& f) { VOC_IO::WRITE_SILENCE(f, 1, 32768); },
       "CONSTRAINT_ERROR 13 32768", silence, "time_constant_for(", false},
      {"silence's payload", 4, [](auto& f) { VOC_IO::WRITE_SILENCE(f, 1, 8000); },
       "VOC_IO.DISK_FULL", silence, "write_silence_block(", false},
      {"silence's header", 0, [](auto& f) { VOC_IO::WRITE_SILENCE(f, 0.5); }, "VOC_IO.DISK_FULL",
       "void WRITE_SILENCE(VOC_FILE& F, double", "write_silence_block(", true},
      {"marker's payload", 4, [](auto& f) { VOC_IO::WRITE_MARKER(f, 5); }, "VOC_IO.DISK_FULL",
       "void WRITE_MARKER(", "write_small_block(", false},
      {"text's end byte", 4 + 2, [](auto& f) { VOC_IO::WRITE_TEXT(f, "ab"); }, "VOC_IO.DISK_FULL",
       "void WRITE_TEXT(", "write_all(F, &", false},
      {"repeat's header", 3, [](auto& f) { VOC_IO::WRITE_REPEAT(f, 2); }, "VOC_IO.DISK_FULL",
       "void WRITE_REPEAT(", "write_small_block(", true},
      {"a file not made by CREATE", 100,
       [](auto&) {
         // The created file is left alone; the failure comes from this fresh VOC_FILE, and the
         // free space plays no part.
         VOC_IO::VOC_FILE fresh;
         VOC_IO::WRITE_END_REPEAT(fresh);
       },
       "VOC_IO.STATUS_ERROR", "void WRITE_END_REPEAT(", "require_created(", false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    file_ = VOC_IO::VOC_FILE{};
    dos_.set_free_space(std::numeric_limits<std::size_t>::max());
    create();
    dos_.set_free_space(c.free_bytes);
    const auto raised = failure_of([&] { c.write(file_); });
    EXPECT_EQ(describe(raised), c.failure);
    ASSERT_TRUE(raised);
    const int statement = writer_line(c.operation, c.statement);
    // The lookup has to have found the statement, or the comparisons below would mean nothing.
    ASSERT_GT(statement, 0);
    const auto stack = raised->stack();
    if (c.in_block_header) {
      ASSERT_EQ(stack.size(), 2U);
      EXPECT_STREQ(stack[1].name, "VOC_IO.WRITE_BLOCK_HEADER");
      // An entry's line is where it was called from, so the operation's statement is in the second
      // entry, while raised->line() is the place of the failure inside the helper.
      EXPECT_EQ(stack[1].line, statement);
      EXPECT_EQ(raised->line(), header_write);
    } else {
      EXPECT_EQ(stack.size(), 1U);
      EXPECT_EQ(raised->line(), statement);
    }
  }
}

TEST_F(VocWriter, ShortHeaderIsDiskFullAndTheFileStaysOpen) {
  // One byte less than the 26-byte file header.
  dos_.set_free_space(25);
  const auto raised = failure_of([&] { create(); });
  ASSERT_TRUE(raised);
  EXPECT_EQ(describe(raised), "VOC_IO.DISK_FULL");
  ASSERT_EQ(raised->stack().size(), 1U);
  EXPECT_STREQ(raised->stack()[0].name, "VOC_IO.CREATE");
  // DOS had already created the file when the header was cut short, so the caller holds an open
  // handle and still has to close it.
  EXPECT_TRUE(file_.FILE.OPENED);
  EXPECT_FALSE(file_.READING);
}

// Sounds longer than a block's 24-bit length go on in continuation blocks;
// the lengths never wrap. Each case writes about 16 MB.
TEST_F(VocWriter, LongSoundsContinueInContinuationBlocks) {
  // The largest 24-bit length, 16777215. In a sound block two of these bytes are the rate and
  // packing, which leaves 16777213 samples; a continuation block has no such prefix and can use
  // them all. So 2^24 samples leave 3 for a second block, but only 1 when they follow an empty
  // sound.
  constexpr std::uint32_t longest = 0xFFFFFF;
  const bytes samples = pattern(std::size_t{1} << 24);  // 16,777,216
  const std::span<const std::uint8_t> all(samples);
  struct Case {
    const char* what;
    std::function<void(VOC_IO::VOC_FILE&)> write;
    std::vector<std::uint32_t> lengths;  // of the sound blocks, in order
    std::vector<std::uint8_t> types;
    std::size_t sample_count;
  } cases[] = {
      {"a full block",
       [&](auto& f) { VOC_IO::WRITE_SOUND(f, 10000, PACKING::UNPACKED, all.first(longest - 2)); },
       {longest},
       {1},
       longest - 2},
      {"one sample more",
       [&](auto& f) { VOC_IO::WRITE_SOUND(f, 10000, PACKING::UNPACKED, all.first(longest - 1)); },
       {longest, 1},
       {1, 2},
       longest - 1},
      {"2^24 samples",
       [&](auto& f) { VOC_IO::WRITE_SOUND(f, 10000, PACKING::UNPACKED, all); },
       {longest, 3},
       {1, 2},
       all.size()},
      {"2^24 samples continuing an empty sound",
       [&](auto& f) {
         VOC_IO::WRITE_SOUND(f, 10000, PACKING::UNPACKED, bytes{});
         VOC_IO::WRITE_SOUND(f, all);
       },
       {2, longest, 1},
       {1, 2, 2},
       all.size()},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    file_ = VOC_IO::VOC_FILE{};
    create();
    c.write(file_);
    VOC_IO::CLOSE(file_);

    // The blocks in the file: their types and lengths, and the samples in order.
    const auto found = blocks();
    // One block more than the case lists: the terminator.
    ASSERT_EQ(found.size(), c.types.size() + 1);
    std::size_t next_sample = 0;
    for (std::size_t i = 0; i < c.types.size(); ++i) {
      EXPECT_EQ(found[i].type, c.types[i]);
      EXPECT_EQ(found[i].length, c.lengths[i]);
      // Only a block of type 1 starts with the rate and packing bytes; they are stepped over to
      // reach the samples.
      const std::size_t prefix = found[i].type == 1 ? 2 : 0;
      const std::size_t count = found[i].length - prefix;
      // Stops the test before memcmp could run past the end of the expected samples.
      ASSERT_LE(next_sample + count, samples.size());
      EXPECT_EQ(std::memcmp(written().data() + found[i].payload + prefix,
                            samples.data() + next_sample, count),
                0);
      next_sample += count;
    }
    EXPECT_EQ(next_sample, c.sample_count);
    EXPECT_EQ(found.back().type, 0);

    // READ gives every sample back, in pieces of at most 20000.
    VOC_IO::VOC_FILE reader;
    VOC_IO::OPEN(out_name, reader);
    std::size_t delivered = 0;
    // The block limits do not show here: READ gives continuation samples as VOICE_DATA with the
    // rate of the sound they continue. The empty sound of the last case gives a record of size 0,
    // which adds nothing to the count.
    for (VOC_IO::READ(reader, *block_); block_->KIND != BLOCK_TYPE::TERMINATOR;
         VOC_IO::READ(reader, *block_)) {
      ASSERT_EQ(block_->KIND, BLOCK_TYPE::VOICE_DATA);
      ASSERT_EQ(block_->RATE, 10000);
      ASSERT_LE(delivered + block_->SIZE, c.sample_count);
      ASSERT_EQ(std::memcmp(block_->SAMPLES.data(), samples.data() + delivered, block_->SIZE), 0)
          << "at sample " << delivered;
      delivered += block_->SIZE;
    }
    EXPECT_EQ(delivered, c.sample_count);
  }
}

// The host provider: /dev/full takes nothing, so the first write of each
// operation comes back short.
class VocWriterOnTheHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // Operation state is cleared and the DOS calls are directed to the host before a test touches
    // a file.
    runtime::reset_operations();
    dos::install(host_);
    // A writable array, because mkdtemp replaces the six X characters in place.
    char pattern_name[] = "/tmp/sonolist-writer-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern_name), nullptr);
    directory_ = pattern_name;
  }
  void TearDown() override {
    std::error_code failed;
    // The error_code form reports a failed removal as a test failure instead of throwing.
    std::filesystem::remove_all(directory_, failed);
    EXPECT_FALSE(failed) << failed.message();
  }
  std::string path(const std::string& name) const { return directory_ + "/" + name; }

  host::dos_services host_;
  std::string directory_;
};

TEST_F(VocWriterOnTheHost, DevFullIsDiskFullAndLeavesTheFileOpen) {
  VOC_IO::VOC_FILE full;
  // Opening /dev/full succeeds and only the header write fails, so the VOC_FILE ends up open for
  // writing.
  EXPECT_EQ(describe(failure_of([&] { VOC_IO::CREATE("/dev/full", full); })), "VOC_IO.DISK_FULL");
  EXPECT_TRUE(full.FILE.OPENED);
  EXPECT_FALSE(full.READING);
  // CLOSE has to write the terminator first. That fails as well, and the file stays open.
  EXPECT_EQ(describe(failure_of([&] { VOC_IO::CLOSE(full); })), "VOC_IO.DISK_FULL");
  EXPECT_TRUE(full.FILE.OPENED);
  // Closing at the DOS_IO level writes no terminator, so it can release the handle that
  // VOC_IO::CLOSE could not.
  DOS_IO::CLOSE(full.FILE);

  // Each writing operation on a created file whose handle now leads to /dev/full.
  for (const writing_operation& operation : writing_operations()) {
    SCOPED_TRACE(operation.name);
    VOC_IO::VOC_FILE f;
    // A real file is needed at first, since CREATE on /dev/full already fails at the header.
    VOC_IO::CREATE(path("out.voc"), f);
    const int device = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(device, 0);
    // dup2 makes the handle's own number refer to the device, so the VOC_FILE notices nothing
    // until its next write. The spare descriptor can then be closed.
    ASSERT_GE(::dup2(device, f.FILE.HANDLE), 0);
    ::close(device);
    EXPECT_EQ(describe(failure_of([&] { operation.write(f); })), "VOC_IO.DISK_FULL");
    EXPECT_TRUE(f.FILE.OPENED);
    // VOC_IO::CLOSE would fail here on its terminator, so the handle is closed directly.
    DOS_IO::CLOSE(f.FILE);
  }
}

// Stream buffer iterators take every byte as it is, whitespace included. A file that cannot be
// opened gives an empty result, which the size check of the caller catches.
bytes file_bytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), {});
}

// sox reads what we write: the rate it reports, and every sample, decoded to
// raw unsigned bytes.
TEST_F(VocWriterOnTheHost, SoxReadsTheRateAndEverySample) {
  // Without sox on the machine the test is skipped, not failed.
  if (!testing_support::have_program("sox")) GTEST_SKIP() << "sox is not installed";
  struct Case {
    const char* name;
    std::int32_t rate_hz;
    std::size_t first, more;  // samples in the sound block, and in a continuation
    // The rate sox works out from the time constant, so 11025 is reported as 10989, the same as
    // READ gives.
    const char* sox_rate;
  } cases[] = {
      {"plain.voc", 8000, 12345, 0, "8000"},
      {"continued.voc", 8000, 20000, 5000, "8000"},
      {"nearest.voc", 11025, 5000, 0, "10989"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bytes samples = pattern(c.first + c.more);
    const std::span<const std::uint8_t> all(samples);
    VOC_IO::VOC_FILE f;
    VOC_IO::CREATE(path(c.name), f);
    // A text block in front makes sox step over a block without sound before it finds the samples.
    VOC_IO::WRITE_TEXT(f, "made by the writer's test");
    VOC_IO::WRITE_SOUND(f, c.rate_hz, PACKING::UNPACKED, all.first(c.first));
    // The rest goes into a continuation block, and sox has to join the two: 20000 and 5000 samples
    // must decode to 25000.
    if (c.more > 0) VOC_IO::WRITE_SOUND(f, all.subspan(c.first));
    VOC_IO::CLOSE(f);

    EXPECT_EQ(testing_support::output_of({"sox", "--i", "-r", path(c.name)}, "/dev/null").output,
              std::string(c.sox_rate) + "\n");
    const std::string raw = path(c.name) + ".raw";
    ASSERT_EQ(
        testing_support::output_of(
            {"sox", "-q", path(c.name), "-t", "raw", "-e", "unsigned", "-b", "8", raw}, "/dev/null")
            .code,
        0);
    const bytes decoded = file_bytes(raw);
    EXPECT_EQ(decoded.size(), samples.size());
    // Compared as a plain truth value, so a mismatch does not print thousands of bytes; the line
    // above has already shown the sizes.
    EXPECT_TRUE(decoded == samples);
  }
}

}  // namespace
