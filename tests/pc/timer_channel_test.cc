#include "pc/timer_channel.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using pc::timer_access;
using pc::timer_channel;
using pc::timer_command_byte;

// The start-up's programming: mode 2, low then high byte, both 0 (65536).
void program_mode_2_full_count(timer_channel& channel, std::uint64_t now) {
  channel.command(timer_command_byte::program(0, timer_access::low_then_high, 2), now);
  channel.write(0, now);
  channel.write(0, now);
}

std::uint16_t read_latched(timer_channel& channel, std::uint64_t now) {
  channel.command(timer_command_byte::latch(0), now);
  const std::uint8_t low = channel.read(now);
  const std::uint8_t high = channel.read(now);
  return static_cast<std::uint16_t>(low | (high << 8));
}

TEST(TimerChannel, ModeTwoCountsDownOnePerCycleFromTheFullCount) {
  timer_channel channel;
  program_mode_2_full_count(channel, 1000);
  struct Case {
    std::uint64_t cycles_after;
    std::uint16_t count;
  } cases[] = {
      {0, 0},      // 65536 reads as 0
      {1, 65535},  // one cycle later
      {65535, 1},  // the last count before the reload
      {65536, 0},  // reloaded
      {65536 + 10, 65526},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cycles_after);
    EXPECT_EQ(channel.count_at(1000 + c.cycles_after), c.count);
    EXPECT_EQ(read_latched(channel, 1000 + c.cycles_after), c.count);
  }
}

// The BIOS leaves channel 0 in mode 3, whose count falls by two per cycle.
TEST(TimerChannel, BiosModeThreeFallsByTwo) {
  timer_channel channel;
  EXPECT_EQ(channel.count_at(0), 0);
  EXPECT_EQ(channel.count_at(1), 65534);
  EXPECT_EQ(channel.count_at(32767), 2);
  EXPECT_EQ(channel.count_at(32768), 0);
}

// A latch freezes the count until both bytes are read; a second latch before
// then is ignored; reading both bytes releases it.
TEST(TimerChannel, LatchHoldsUntilBothBytesAreRead) {
  timer_channel channel;
  program_mode_2_full_count(channel, 0);
  channel.command(timer_command_byte::latch(0), 100);  // count 65436 = 0xFF9C
  EXPECT_TRUE(channel.holds_latch());
  channel.command(timer_command_byte::latch(0), 200);  // ignored
  EXPECT_EQ(channel.read(300), 0x9C);
  EXPECT_TRUE(channel.holds_latch());
  EXPECT_EQ(channel.read(400), 0xFF);
  EXPECT_FALSE(channel.holds_latch());
  // Unlatched, a read gives the live count: 65536 - 500 = 65036 = 0xFE0C.
  EXPECT_EQ(channel.read(500), 0x0C);
  EXPECT_EQ(channel.read(500), 0xFE);
}

// A new command drops a latch that was not read out, and a half-written count.
TEST(TimerChannel, CommandResetsLatchAndByteOrder) {
  timer_channel channel;
  program_mode_2_full_count(channel, 0);
  channel.command(timer_command_byte::latch(0), 10);
  EXPECT_EQ(channel.read(10), static_cast<std::uint8_t>(65526 & 0xFF));
  channel.command(timer_command_byte::program(0, timer_access::low_then_high, 2), 20);
  EXPECT_FALSE(channel.holds_latch());
  channel.write(0x34, 20);  // the low byte of 0x1234, then a fresh command
  channel.command(timer_command_byte::program(0, timer_access::low_then_high, 2), 30);
  channel.write(0x00, 30);
  channel.write(0x01, 30);  // 0x0100, not 0x0034 or 0x0134
  EXPECT_EQ(channel.count_at(30), 0x100);
  EXPECT_EQ(channel.count_at(30 + 0x100), 0x100);  // one period later, reloaded
}

// Access modes with a single byte: low byte only, high byte only.
TEST(TimerChannel, SingleByteAccess) {
  timer_channel channel;
  channel.command(timer_command_byte::program(0, timer_access::low, 2), 0);
  channel.write(200, 0);
  EXPECT_EQ(channel.count_at(50), 150);
  EXPECT_EQ(channel.read(50), 150);
  channel.command(timer_command_byte::program(0, timer_access::high, 2), 100);
  channel.write(2, 100);  // 0x0200
  EXPECT_EQ(channel.count_at(100 + 0x80), 0x180);
  EXPECT_EQ(channel.read(100 + 0x80), 0x01);
}

// The tests' scripted count: as if the counter held that count then.
TEST(TimerChannel, ScriptedCountCarriesOn) {
  timer_channel channel;
  program_mode_2_full_count(channel, 0);
  channel.set_count_at(5, 1000);
  EXPECT_EQ(channel.count_at(1000), 5);
  EXPECT_EQ(channel.count_at(1004), 1);
  EXPECT_EQ(channel.count_at(1005), 0);  // reloaded to 65536
  EXPECT_EQ(channel.count_at(1006), 65535);
}

}  // namespace
