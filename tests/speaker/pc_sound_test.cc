/*
 * Plays buffers of 4-bit level codes on fake ports and checks the writes to the speaker port and
 * the readings of timer channel 0 that time them. A buffer opens with one reading of the count,
 * from which the deadlines of its levels follow, one period apart. Each level repeats a pattern of
 * 16 writes, with a new reading in every pass, until the count lies below its deadline. One
 * closing write puts back the port value saved at start-up, so the start-up must come before any
 * play.
 */
#include "speaker/pc_sound.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/fake_ports_fixture.h"

namespace {

using fake::port_access;
using fake::port_operation;

constexpr std::uint16_t speaker = 0x61;
constexpr std::uint16_t channel_0 = 0x40;
constexpr std::uint16_t command = 0x43;

// A pattern row as text, byte 0 first: X where bit 1 is set.
std::string row_text(const std::vector<std::uint8_t>& writes, std::size_t first) {
  std::string text;
  for (std::size_t j = first; j < first + 16; ++j) text += (writes[j] & 0x02) ? 'X' : '.';
  return text;
}

class PcSound : public testing_support::FakePorts {
 protected:
  // The ports are replaced before START_UP because that call reads the port value which later
  // buffers keep and restore. Clearing the log afterwards leaves a test only the accesses of its
  // own plays.
  void start(std::uint8_t speaker_port = 0) {
    ports_ = fake::pc_ports(speaker_port);
    PC_SOUND::START_UP();
    ports_.clear_accesses();
  }

  // Each byte holds two levels, the high four bits first: {0x12, 0x34} plays codes 1, 2, 3, 4.
  void play(const std::vector<std::uint8_t>& bytes) {
    PC_SOUND::PLAY_NIBBLES(bytes.data(), static_cast<std::uint16_t>(bytes.size()));
  }

  // The number of passes of the pattern, checking that every pass is whole.
  std::size_t passes() const {
    // The one write beyond the passes is the closing one: 33 writes are two passes. With no write
    // at all the subtraction wraps to a value that leaves remainder 15, so the check fails then
    // too.
    const std::size_t writes = ports_.speaker_writes().size();
    EXPECT_EQ((writes - 1) % 16, 0u) << writes << " writes";
    return (writes - 1) / 16;
  }

  // The level code of each pass, found from its first pattern byte's row.
  std::vector<std::string> pass_rows() const {
    const std::vector<std::uint8_t> writes = ports_.speaker_writes();
    std::vector<std::string> rows;
    // The strict comparison keeps the closing write out of the rows: of 33 writes, rows start at 0
    // and 16, not at 32.
    for (std::size_t first = 0; first + 16 < writes.size(); first += 16) {
      rows.push_back(row_text(writes, first));
    }
    return rows;
  }
};

TEST_F(PcSound, StartUpReadsTheSpeakerPortOnce) {
  ports_ = fake::pc_ports(0x4C);
  PC_SOUND::START_UP();
  EXPECT_EQ(ports_.accesses(), (std::vector<port_access>{{port_operation::in, speaker, 0x4C}}));
}

// Codes 0 to 7 set the bit in 8 + code of the 16 writes, codes 8 to 15 in 15 - code. For codes 0
// to 7 the X at the end joins the run at the start of the next pass, so a repeated pattern still
// has a single pulse.
TEST_F(PcSound, EachCodeHasItsPattern) {
  const char* rows[16] = {
      "XXXXXXX........X", "XXXXXXXX.......X", "XXXXXXXXX......X", "XXXXXXXXXX.....X",
      "XXXXXXXXXXX....X", "XXXXXXXXXXXX...X", "XXXXXXXXXXXXX..X", "XXXXXXXXXXXXXX.X",
      "XXXXXXX.........", "XXXXXX..........", "XXXXX...........", "XXXX............",
      "XXX.............", "XX..............", "X...............", "................",
  };
  for (std::uint8_t code = 0; code < 16; ++code) {
    SCOPED_TRACE(code);
    start();
    // Every reading lies past the deadline: one pass per level.
    ports_.script_counts({1000, 0, 0});
    // Pairing a code with 15 - code runs every code once as the first level of a byte and once as
    // the second.
    play({static_cast<std::uint8_t>(code << 4 | (15 - code))});
    EXPECT_EQ(pass_rows(), (std::vector<std::string>{rows[code], rows[15 - code]}));
  }
}

// One pass: bytes 0 to 14 with interrupts enabled; then, masked, the latch,
// byte 15 and the two reads of the count.
std::vector<port_access> pass(const std::vector<std::uint8_t>& row, std::uint16_t count) {
  std::vector<port_access> accesses;
  for (std::size_t j = 0; j < 15; ++j) accesses.push_back({port_operation::out, speaker, row[j]});
  const std::vector<port_access> tail{
      {port_operation::mask_interrupts, 0, 1, true},
      {port_operation::out, command, 0x00, false},
      {port_operation::recovery_pause, 0, 0, false},
      {port_operation::out, speaker, row[15], false},
      {port_operation::recovery_pause, 0, 0, false},
      {port_operation::in, channel_0, static_cast<std::uint32_t>(count & 0xFF), false},
      {port_operation::recovery_pause, 0, 0, false},
      {port_operation::in, channel_0, static_cast<std::uint32_t>(count >> 8), false},
      {port_operation::restore_interrupts, 0, 1, false},
  };
  accesses.insert(accesses.end(), tail.begin(), tail.end());
  return accesses;
}

TEST_F(PcSound, AccessOrderOfABuffer) {
  start(0x01);
  // From 0x1234 (4660) the deadlines are 4511 and 4362; 0x0F00 (3840) and 0x0E00 lie below both,
  // so each level gets one pass.
  ports_.script_counts({0x1234, 0x0F00, 0x0E00});
  play({0x8F});

  const std::vector<std::uint8_t> code_8{3, 3, 3, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  const std::vector<std::uint8_t> code_15(16, 0x01);
  // The opening reading latches the count under masked interrupts, so its low byte 0x34 and high
  // byte 0x12 belong to the same moment.
  std::vector<port_access> expected{
      {port_operation::mask_interrupts, 0, 1, true},
      {port_operation::out, command, 0x00, false},
      {port_operation::recovery_pause, 0, 0, false},
      {port_operation::in, channel_0, 0x34, false},
      {port_operation::recovery_pause, 0, 0, false},
      {port_operation::in, channel_0, 0x12, false},
      {port_operation::restore_interrupts, 0, 1, false},
  };
  for (const auto& part : {pass(code_8, 0x0F00), pass(code_15, 0x0E00)}) {
    expected.insert(expected.end(), part.begin(), part.end());
  }
  expected.push_back({port_operation::out, speaker, 0x01});
  EXPECT_EQ(ports_.accesses(), expected);
  EXPECT_EQ(ports_.script_overruns(), 0);
}

TEST_F(PcSound, AMaskedCallerStaysMasked) {
  start();
  ports_.script_counts({1000, 0, 0});
  ports_.mask_interrupts();
  // Drops the test's own masking from the log, so the loop below sees only what the playback did.
  // Its restore step must bring back the caller's state, not simply enable interrupts.
  ports_.clear_accesses();
  play({0x00});
  EXPECT_FALSE(ports_.interrupts_enabled());
  for (const port_access& access : ports_.accesses()) EXPECT_FALSE(access.interrupts_enabled);
}

TEST_F(PcSound, SetRateGivesThePeriod) {
  struct Case {
    std::uint16_t rate;  // 0: no SET_RATE after the start-up
    std::uint16_t period;
  } cases[] = {{0, 149}, {8000, 149}, {3906, 305}, {32767, 36}, {37, 32248}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    // A period other than 149 beforehand, so that the cases expecting 149 cannot pass on a
    // start-up that leaves the old one in place.
    PC_SOUND::SET_RATE(3906);
    start();  // sets the period back to 149
    if (c.rate != 0) PC_SOUND::SET_RATE(c.rate);
    // Each level sees its deadline plus 1, the deadline itself and minus 1:
    // three passes exactly when the deadlines lie one and two periods below
    // the first reading.
    const auto below = [](int count) { return static_cast<std::uint16_t>(count); };
    const int s = 40000;
    // At rate 37 the second deadline is 40000 - 2 * 32248 = -24496, which the cast in `below`
    // turns into 41040, as the 16-bit counter itself would wrap.
    const int p = c.period;
    ports_.script_counts({below(s), below(s - p + 1), below(s - p), below(s - p - 1),
                          below(s - 2 * p + 1), below(s - 2 * p), below(s - 2 * p - 1)});
    play({0x00});
    EXPECT_EQ(passes(), 6u);
    EXPECT_EQ(ports_.script_overruns(), 0);
  }
}

TEST_F(PcSound, CountZeroPlaysNothing) {
  start(0x03);
  // With a count of 0 the pointer is not followed, and even the opening reading and the closing
  // write are left out.
  PC_SOUND::PLAY_NIBBLES(nullptr, 0);
  EXPECT_TRUE(ports_.accesses().empty());
}

TEST_F(PcSound, ByteHoldsItsLevelForTwoPeriods) {
  struct Case {
    std::uint8_t byte;
    std::string row;
  } cases[] = {
      {0x00, "XXXXXXX........X"},
      {0xFF, "................"},
      {0x77, "XXXXXXXXXXXXXX.X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    start();
    const std::uint64_t before = ports_.cycles();
    play({c.byte});
    // The count falls by one per write to port 0x61: the passes fill the two
    // periods and at most one pass more.
    const std::size_t pass_count = passes();
    // Only 19 passes fit these bounds: 304 writes against two periods of 298. The closing write
    // makes it 305 cycles.
    EXPECT_GE(16 * pass_count, 2u * 149);
    EXPECT_LT(16 * pass_count, 2u * 149 + 16);
    EXPECT_EQ(ports_.cycles() - before, 16 * pass_count + 1);
    for (const std::string& row : pass_rows()) EXPECT_EQ(row, c.row);
  }
}

// The eight levels take about 8 * 149 = 1192 cycles. From 30000 the count stays clear of zero,
// while from 0, 5, 149 and 300 it passes through it within the buffer; the writes must be the
// same.
TEST_F(PcSound, CounterWrapNeedsNoSpecialCase) {
  const std::vector<std::uint8_t> bytes{0x12, 0x34, 0x56, 0x78};
  start();
  ports_.set_count(30000);
  play(bytes);
  const std::vector<std::uint8_t> far_from_wrap = ports_.speaker_writes();
  for (int count : {0, 5, 149, 300, 65535}) {
    SCOPED_TRACE(count);
    start();
    ports_.set_count(static_cast<std::uint16_t>(count));
    play(bytes);
    EXPECT_EQ(ports_.speaker_writes(), far_from_wrap);
  }
}

// Deadlines follow from the opening reading, not from the end of the level before, so a delay is
// caught up by shortening the levels after it. Reading 404 equals the last deadline and does not
// end level 4; 403 does.
TEST_F(PcSound, ALevelPastItsDeadlineStillGetsOnePass) {
  start();
  // Deadlines 851, 702, 553 and 404. The first reading after level 1 already
  // lies below three of them; level 4 then ends at its own deadline.
  ports_.script_counts({1000, 500, 490, 480, 450, 405, 404, 403});
  play({0x12, 0x34});
  const std::string code_1 = "XXXXXXXX.......X", code_2 = "XXXXXXXXX......X",
                    code_3 = "XXXXXXXXXX.....X", code_4 = "XXXXXXXXXXX....X";
  EXPECT_EQ(pass_rows(),
            (std::vector<std::string>{code_1, code_2, code_3, code_4, code_4, code_4, code_4}));
  EXPECT_EQ(ports_.script_overruns(), 0);
}

TEST_F(PcSound, SavedPortWithTheSpeakerBitSet) {
  start(0x4F);
  ports_.script_counts({1000, 0, 0, 0xFF00, 0xFE00});
  play({0xFF});
  play({0x77});
  const std::vector<std::uint8_t> writes = ports_.speaker_writes();
  ASSERT_EQ(writes.size(), 66u);
  // Every pattern byte keeps the other bits of the saved value.
  for (std::uint8_t write : writes) EXPECT_EQ(write | 0x02, 0x4F);
  EXPECT_EQ(row_text(writes, 0), "................");
  // The second buffer starts at 33, after two passes of 16 and the closing write at 32.
  EXPECT_EQ(row_text(writes, 33), "XXXXXXXXXXXXXX.X");
  EXPECT_EQ(writes[32], 0x4F);
  EXPECT_EQ(writes[65], 0x4F);
}

TEST_F(PcSound, PortHoldsTheSavedValueAfterEveryBuffer) {
  for (int saved_value : {0x00, 0x02, 0x4D, 0xFF}) {
    const auto saved = static_cast<std::uint8_t>(saved_value);
    SCOPED_TRACE(saved);
    start(saved);
    PC_SOUND::SET_RATE(22050);
    // The buffers follow each other without a new start-up, so the saved value must outlast them
    // all, also where it has the speaker bit set (0x02, 0xFF) and the last pattern byte has it
    // clear.
    for (const std::vector<std::uint8_t>& buffer :
         std::vector<std::vector<std::uint8_t>>{{0x00}, {0x7F, 0x08}, {0xFF, 0xFF, 0xFF}, {0x77}}) {
      play(buffer);
      EXPECT_EQ(ports_.speaker_port(), saved);
      EXPECT_EQ(ports_.speaker_writes().back(), saved);
    }
  }
}

}  // namespace
