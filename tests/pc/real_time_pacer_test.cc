// The pacer on fake host time: how far emulated time may run ahead, and when
// a lag behind the host's time is jumped over rather than caught up.
#include "pc/real_time_pacer.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "tests/support/fake_host_time.h"

namespace {

constexpr std::uint64_t start = 1000;
constexpr std::int64_t ms = 1'000'000;

class RealTimePacer : public ::testing::Test {
 protected:
  // The emulated cycle that is due `ns` after the start.
  std::uint64_t cycles_after(std::int64_t ns) const {
    return pacer_.cycles_at(pacer_.due_ns_of_cycle(start) + ns);
  }

  fake::host_time time_;
  pc::real_time_pacer pacer_{time_, start};
};

TEST_F(RealTimePacer, SleepsUntilTheDueTimeWhenEmulatedTimeRunsAhead) {
  struct Case {
    std::int64_t ahead_ns;
    int sleeps;
  } cases[] = {{0, 0},
               {2 * ms, 0},
               {pc::real_time_pacer::ahead_limit_ns, 0},
               {pc::real_time_pacer::ahead_limit_ns + 1 * ms, 1},
               {30 * ms, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ahead_ns);
    fake::host_time time;
    pc::real_time_pacer pacer(time, start);
    const std::uint64_t ahead = pacer.cycles_at(time.now_ns() + c.ahead_ns);
    EXPECT_EQ(pacer.pace(ahead), ahead);
    EXPECT_EQ(time.sleeps(), c.sleeps);
    EXPECT_EQ(pacer.sleeps(), static_cast<std::uint64_t>(c.sleeps));
    if (c.sleeps > 0) {
      EXPECT_GE(time.now_ns(), pacer.due_ns_of_cycle(ahead));
    }
  }
}

// A lag after the thread waited (the ports were idle: a silence, a read) is
// time that no sound needs: emulated time jumps to the host's. A lag from
// preemption in the middle of a sound is caught up by running unpaced, up to
// the longest lag.
TEST_F(RealTimePacer, JumpsOverALagOnlyAfterTheThreadWaitedOrWhenItIsLong) {
  struct Case {
    const char* what;
    std::int64_t lag_ns;
    bool waited;
    bool jumps;
  } cases[] = {
      {"short lag after a wait", ms / 2, true, false},
      {"lag after a wait", 5 * ms, true, true},
      {"lag from preemption", 5 * ms, false, false},
      {"long lag from preemption", 25 * ms, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::host_time time;
    pc::real_time_pacer pacer(time, start);
    if (c.waited) {
      time.wait(c.lag_ns);
    } else {
      time.advance(c.lag_ns);
    }
    const std::uint64_t go_on = pacer.pace(start);
    EXPECT_EQ(go_on, c.jumps ? pacer.cycles_at(time.now_ns()) : start);
    EXPECT_EQ(pacer.jumps(), c.jumps ? 1u : 0u);
  }
}

TEST_F(RealTimePacer, ItsOwnSleepIsNoSignOfIdlePorts) {
  const std::uint64_t ahead = cycles_after(pc::real_time_pacer::ahead_limit_ns + 2 * ms);
  pacer_.pace(ahead);
  ASSERT_EQ(time_.sleeps(), 1);
  // Preempted after the sleep: caught up, not jumped over.
  time_.advance(5 * ms);
  EXPECT_EQ(pacer_.pace(ahead), ahead);
  EXPECT_EQ(pacer_.jumps(), 0u);
}

// The render side takes the ports for idle once their last pace is far
// enough behind: while the pacer sleeps, that is the time it sleeps until,
// however long the sleep, and after a pace that did not sleep, the time it
// saw.
TEST_F(RealTimePacer, WhileItSleepsThePortsArePacedUpToTheEndOfTheSleep) {
  struct watching_time final : pc::host_time {
    std::int64_t now_ns() override { return time.now_ns(); }
    void sleep_until(std::int64_t ns) override {
      seen_while_asleep = pacer->last_pace_ns();
      time.sleep_until(ns);
    }
    std::int64_t voluntary_waits() override { return time.voluntary_waits(); }
    fake::host_time time;
    const pc::real_time_pacer* pacer = nullptr;
    std::int64_t seen_while_asleep = 0;
  } watching;
  pc::real_time_pacer pacer(watching, start);
  watching.pacer = &pacer;
  const std::uint64_t ahead =
      pacer.cycles_at(watching.time.now_ns() + 3 * pc::real_time_pacer::ahead_limit_ns);
  pacer.pace(ahead);
  ASSERT_EQ(watching.time.sleeps(), 1);
  EXPECT_EQ(watching.seen_while_asleep, pacer.due_ns_of_cycle(ahead));
  watching.time.advance(2 * ms);
  pacer.pace(pacer.cycles_at(watching.time.now_ns()));
  EXPECT_EQ(pacer.last_pace_ns(), watching.time.now_ns());
}

TEST_F(RealTimePacer, AlignMakesACycleDueNow) {
  time_.wait(500 * ms);
  pacer_.align(start + 7);
  EXPECT_EQ(pacer_.due_ns_of_cycle(start + 7), time_.now_ns());
  // No jump for the wait before the alignment.
  EXPECT_EQ(pacer_.pace(start + 7), start + 7);
  EXPECT_EQ(pacer_.jumps(), 0u);
}

}  // namespace
