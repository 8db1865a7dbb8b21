/*
 * Checks the start-up of timer channel 0 against the complete access log: tick readings until the
 * value changes, then the mode command and the count.
 */
#include "speaker/pc_clock.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/fake_ports_fixture.h"

namespace {

using fake::port_access;
using fake::port_operation;

class PcClock : public testing_support::FakePorts {};

// The mode command and the full count follow the tick edge with no other access.
std::vector<port_access> mode_2_after(std::vector<std::uint32_t> ticks) {
  std::vector<port_access> accesses;
  for (std::uint32_t tick : ticks) accesses.push_back({port_operation::bios_ticks, 0, tick});
  // 0x34 selects channel 0, low byte then high byte, mode 2; a count of 0 stands for 65536.
  const std::vector<port_access> set_mode{
      {port_operation::out, 0x43, 0x34}, {port_operation::recovery_pause, 0, 0},
      {port_operation::out, 0x40, 0x00}, {port_operation::recovery_pause, 0, 0},
      {port_operation::out, 0x40, 0x00},
  };
  accesses.insert(accesses.end(), set_mode.begin(), set_mode.end());
  return accesses;
}

TEST_F(PcClock, SetsMode2RightAfterATickEdge) {
  ports_.script_ticks({7, 7, 7, 8});
  PC_CLOCK::START_UP();
  EXPECT_EQ(ports_.accesses(), mode_2_after({7, 7, 7, 8}));
}

TEST_F(PcClock, AStartOneCycleBeforeAnEdgeWaitsForNothing) {
  PC_CLOCK::START_UP();
  // The first reading is only the reference; the second, 1 after 0, already shows the edge.
  EXPECT_EQ(ports_.accesses(), mode_2_after({0, 1}));
}

}  // namespace
