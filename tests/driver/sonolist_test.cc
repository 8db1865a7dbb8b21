/*
 * Checks the driver's work on blocks at two levels: first the text made from a single block, then
 * the step that reads the next block from a file and writes its report. The step tests put a built
 * file into the fake DOS, open it into the driver's global file and call the step until it says
 * FINISHED. They call it directly, so a failure arrives as an exception and not as the program's
 * report.
 */
#include "driver/sonolist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/block_report.h"
#include "tests/support/failure_matchers.h"
#include "tests/support/program_fixture.h"
#include "tests/support/voc_blocks.h"
#include "tests/support/voc_bytes.h"

namespace {

using SONOLIST::block_outcome;
using testing_support::describe;
using testing_support::failure_of;
using voc_bytes::builder;
using VOC_DATA::BLOCK_TYPE;
using VOC_DATA::PACKING;
using VOC_DATA::VOC_BLOCK;

using voc_blocks::marker;
using voc_blocks::of_kind;
using voc_blocks::silence;
using voc_blocks::sound;
using voc_blocks::start_repeat;

// Numbers carry a leading blank of their own, hence two blanks after "sound" and one after "@".
// The terminator's text is empty, so its step adds a bare line break to the output.
TEST(BlockReport, TextOfEachKind) {
  struct Case {
    VOC_BLOCK block;
    std::string text;
  } cases[] = {
      {sound(20000, 10000, PACKING::UNPACKED), "sound  20000@ 10000 UNPACKED"},
      {sound(5000, 10000, PACKING::HALVED), "sound  5000@ 10000 HALVED"},
      {sound(0, 3906, PACKING::THIRDS), "sound  0@ 3906 THIRDS"},
      {sound(1, 32767, PACKING::QUARTERED), "sound  1@ 32767 QUARTERED"},
      {silence(409), "silence       0.0999"},
      {silence(0), "silence       0.0000"},
      {marker(5), "marker= 5"},
      {marker(40000), "marker= 40000"},
      {start_repeat(65535), "start repeat  65535"},
      {of_kind(BLOCK_TYPE::END_REPEAT), "end repeat"},
      {of_kind(BLOCK_TYPE::VOICE_CONTINUATION), "voice_continuation"},
      {of_kind(BLOCK_TYPE::TERMINATOR), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(block_report::text(c.block), c.text);
  }
}

// Durations count 1/4096 s and fill a field of 12 characters. 128 / 4096 is exactly 0.03125 and
// must give 0.0313, where rounding halves to even would give 0.0312. INT32_MIN has no positive
// counterpart in 32 bits, so its sign cannot be dropped within that type.
TEST(BlockReport, DurationRoundsHalvesAwayFromZero) {
  struct Case {
    std::int32_t duration;
    const char* text;
  } cases[] = {
      {4096, "      1.0000"},      {409, "      0.0999"},
      {68723, "     16.7781"},     {128, "      0.0313"},  // 0.03125 exactly
      {384, "      0.0938"},                               // 0.09375 exactly
      {-128, "     -0.0313"},  // a minus sign right before the first digit
      {1, "      0.0002"},         {-1, "     -0.0002"},
      {INT32_MAX, " 524287.9998"}, {INT32_MIN, "-524288.0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration);
    EXPECT_EQ(block_report::duration_text(c.duration), c.text);
  }
}

// Drives HANDLE_BLOCK without the program around it. The step takes no arguments and reads from
// SONOLIST::the_file, so that global is cleared before each test and must be opened before the
// first step.
class BlockStep : public testing_support::FakeProgram {
 protected:
  void SetUp() override {
    FakeProgram::SetUp();
    SONOLIST::the_file = VOC_IO::VOC_FILE{};
  }

  void open(const builder& file) {
    dos_.add_file("song.voc", file.get());
    VOC_IO::OPEN("song.voc", SONOLIST::the_file);
  }

  // Runs the step until FINISHED, at most `limit` times; gives the outcomes.
  std::vector<block_outcome> run_steps(int limit = 10) {
    // FINISHED is recorded too, so the count is one more than the blocks reported. The limit turns
    // a step that never finishes into a failed comparison instead of an endless loop.
    std::vector<block_outcome> outcomes;
    while (static_cast<int>(outcomes.size()) < limit) {
      outcomes.push_back(SONOLIST::HANDLE_BLOCK());
      if (outcomes.back() == block_outcome::FINISHED) break;
    }
    return outcomes;
  }
};

TEST_F(BlockStep, EachReportFollowsItsOwnLineBreak) {
  // Rate byte 156 means 1000000 / (256 - 156) = 10000 Hz. The break comes before each report, so
  // the one at the end belongs to the terminator.
  open(builder().header().sound(156, 0, 8000).terminator());
  EXPECT_EQ(run_steps(), (std::vector{block_outcome::MORE_TO_COME, block_outcome::FINISHED}));
  EXPECT_EQ(dos_.output(), "\r\nsound  8000@ 10000 UNPACKED\r\n");
}

TEST_F(BlockStep, LongSoundIsReportedPieceByPiece) {
  open(builder().header().sound(156, 1, 45000).terminator());
  // 45000 samples come as pieces of 20000, 20000 and 5000, and the terminator makes the fourth
  // step.
  EXPECT_EQ(run_steps().size(), 4u);
  EXPECT_EQ(dos_.output(),
            "\r\nsound  20000@ 10000 HALVED\r\nsound  20000@ 10000 HALVED"
            "\r\nsound  5000@ 10000 HALVED\r\n");
}

TEST_F(BlockStep, EveryKindTheReaderGives) {
  // Rate byte 131 gives 1000000 / (256 - 131) = 8000 Hz, and a sound without samples is still
  // reported.
  open(builder()
           .header()
           .silence(4095, 0)  // 4096 periods at 3906 Hz: 4295 / 4096 s
           .marker(65534)
           .start_repeat(1)
           .end_repeat()
           .sound(131, 3, 0)
           .terminator());
  run_steps();
  EXPECT_EQ(dos_.output(),
            "\r\nsilence       1.0486\r\nmarker= 65534\r\nstart repeat  1\r\nend repeat"
            "\r\nsound  0@ 8000 QUARTERED\r\n");
}

// Text is the system's output format: its bytes go out as stored, the field
// of blanks after them included.
TEST_F(BlockStep, TextReportIsTheWholeFieldUnchanged) {
  // Ten bytes that a text-mode output might change or stop at, so the first field ends in 19990
  // blanks. The empty text gives a field of 20000.
  const std::string stored = "Hello\r\n\x1A\xFF\t";
  open(builder().header().text(stored).text("").terminator());
  run_steps();
  const std::string first = stored + std::string(20000 - stored.size(), ' ');
  EXPECT_EQ(dos_.output(), "\r\n" + first + "\r\n" + std::string(20000, ' ') + "\r\n");
}

// A further step does no harm but still writes its line break, so a caller has to stop at the
// first FINISHED to get a single one.
TEST_F(BlockStep, AfterTheTerminatorEveryStepIsFinished) {
  open(builder().header().terminator());
  EXPECT_EQ(SONOLIST::HANDLE_BLOCK(), block_outcome::FINISHED);
  EXPECT_EQ(SONOLIST::HANDLE_BLOCK(), block_outcome::FINISHED);
  EXPECT_EQ(dos_.output(), "\r\n\r\n");
}

TEST_F(BlockStep, FailedReadWritesNothing) {
  // The second marker breaks off inside its length. The step reads before it writes, so not even
  // that block's line break appears.
  open(builder().header().marker(3).u8(4).u8(2));
  const auto raised = failure_of([&] { run_steps(); });
  EXPECT_EQ(describe(raised), "VOC_IO.STATUS_ERROR");
  EXPECT_EQ(dos_.output(), "\r\nmarker= 3");
}

}  // namespace
