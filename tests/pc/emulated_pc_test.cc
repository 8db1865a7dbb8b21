#include "pc/emulated_pc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "pc/render_harness.h"
#include "pc/speaker_pipeline.h"
#include "speaker/pc_clock.h"
#include "speaker/pc_sound.h"
#include "speaker/ports.h"
#include "tests/support/fake_ports.h"
#include "tests/support/sample_files.h"

namespace {

class EmulatedPc : public ::testing::Test {
 protected:
  std::uint16_t read_count() {
    pc_.out(0x43, 0x00);
    const std::uint8_t low = pc_.in(0x40);
    return static_cast<std::uint16_t>(low | pc_.in(0x40) << 8);
  }
  // Lets `count` cycles pass by writing the speaker port as it stands.
  void spend(std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) pc_.out(0x61, pc_.in(0x61));
  }
  void start_units() {
    pc::install(pc_);
    PC_SOUND::START_UP();
    PC_CLOCK::START_UP();
  }

  testing_support::memory_sink sink_;
  pc::render_harness harness_{sink_};
  pc::emulated_pc& pc_ = harness_.emulation();
};

TEST_F(EmulatedPc, StartsOneCycleBeforeATickEdge) {
  EXPECT_EQ(pc_.cycles(), 65535u);
  EXPECT_EQ(pc_.bios_ticks(), 0u);
  EXPECT_EQ(pc_.bios_ticks(), 1u);
  EXPECT_EQ(pc_.cycles(), 65537u);
}

TEST_F(EmulatedPc, OnlySpeakerWritesAndTickReadsCostACycle) {
  struct Case {
    const char* access;
    std::function<void(pc::emulated_pc&)> run;
    std::uint64_t cost;
  } cases[] = {
      {"out 0x61", [](pc::emulated_pc& pc) { pc.out(0x61, 0x02); }, 1},
      {"tick counter", [](pc::emulated_pc& pc) { pc.bios_ticks(); }, 1},
      {"in 0x61", [](pc::emulated_pc& pc) { pc.in(0x61); }, 0},
      {"latch", [](pc::emulated_pc& pc) { pc.out(0x43, 0x00); }, 0},
      {"in 0x40", [](pc::emulated_pc& pc) { pc.in(0x40); }, 0},
      {"mode command", [](pc::emulated_pc& pc) { pc.out(0x43, 0x34); }, 0},
      {"out 0x40", [](pc::emulated_pc& pc) { pc.out(0x40, 0x00); }, 0},
      {"mask", [](pc::emulated_pc& pc) { pc.mask_interrupts(); }, 0},
      {"restore", [](pc::emulated_pc& pc) { pc.restore_interrupts(true); }, 0},
      {"pause", [](pc::emulated_pc& pc) { pc.recovery_pause(); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.access);
    const std::uint64_t before = pc_.cycles();
    c.run(pc_);
    EXPECT_EQ(pc_.cycles() - before, c.cost);
  }
}

TEST_F(EmulatedPc, Mode2CountsDownOnePerCycleFromTheFullCount) {
  start_units();
  struct Case {
    std::uint64_t after;
    std::uint16_t count;
  } cases[] = {{0, 0}, {1, 65535}, {1, 65534}, {997, 64537}, {64537, 0}, {1, 65535}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    spend(c.after);
    EXPECT_EQ(read_count(), c.count);
  }
}

TEST_F(EmulatedPc, LatchHoldsTheCountUntilBothBytesAreRead) {
  start_units();
  spend(0x1234);
  const std::uint16_t latched = static_cast<std::uint16_t>(0x10000 - 0x1234);
  pc_.out(0x43, 0x00);
  spend(300);
  const std::uint8_t low = pc_.in(0x40);
  spend(300);
  pc_.out(0x43, 0x00);  // ignored: the high byte is still to come
  const std::uint8_t high = pc_.in(0x40);
  EXPECT_EQ(low, latched & 0xFF);
  EXPECT_EQ(high, latched >> 8);
  // Both bytes read: the next latch takes the count of now, and reads
  // without a latch follow the running count.
  EXPECT_EQ(read_count(), static_cast<std::uint16_t>(latched - 600));
  spend(5);
  const std::uint8_t live_low = pc_.in(0x40);
  const std::uint8_t live_high = pc_.in(0x40);
  EXPECT_EQ(live_low | live_high << 8, latched - 605);
}

TEST_F(EmulatedPc, SpeakerPortKeepsBits0To3FromZero) {
  EXPECT_EQ(pc_.in(0x61), 0x00);
  pc_.out(0x61, 0xFF);
  EXPECT_EQ(pc_.in(0x61), 0x0F);
  pc_.out(0x61, 0xA6);
  EXPECT_EQ(pc_.in(0x61), 0x06);
  EXPECT_EQ(pc_.speaker_high_cycles(), 2u);
}

TEST_F(EmulatedPc, TickCounterIsEmulatedTimeOver65536) {
  harness_.idle(3 * 65536 + 1);
  EXPECT_EQ(pc_.bios_ticks(), 4u);
}

// Through the speaker unit: each pattern byte stays one cycle on the port.
TEST_F(EmulatedPc, DriveOfEachCodeIsItsLevelOver16) {
  const int levels[16] = {8, 9, 10, 11, 12, 13, 14, 15, 7, 6, 5, 4, 3, 2, 1, 0};
  start_units();
  for (int code = 0; code < 16; ++code) {
    SCOPED_TRACE(code);
    const std::vector<std::uint8_t> bytes(200, static_cast<std::uint8_t>(code * 0x11));
    const std::uint64_t high = pc_.speaker_high_cycles(), start = pc_.cycles();
    PC_SOUND::PLAY_NIBBLES(bytes.data(), static_cast<std::uint16_t>(bytes.size()));
    // The last write, SAVED_PORT, leaves the speaker off for one cycle.
    const std::uint64_t played = pc_.cycles() - start - 1;
    EXPECT_EQ(played % 16, 0u);
    EXPECT_EQ(16 * (pc_.speaker_high_cycles() - high),
              static_cast<std::uint64_t>(levels[code]) * played);
  }
}

TEST_F(EmulatedPc, BytesLastTwoPeriodsEachWithinOnePass) {
  start_units();
  for (int rate : {3906, 8000, 11025, 22050, 32767}) {
    for (std::size_t count : {1, 2, 1000, 20000}) {
      SCOPED_TRACE(std::to_string(rate) + " " + std::to_string(count));
      PC_SOUND::SET_RATE(static_cast<std::uint16_t>(rate));
      const std::vector<std::uint8_t> bytes(count, 0x3C);
      const std::uint64_t start = pc_.cycles();
      PC_SOUND::PLAY_NIBBLES(bytes.data(), static_cast<std::uint16_t>(count));
      const std::uint64_t played = pc_.cycles() - start - 1;
      const std::uint64_t due = 2 * count * (1193180 / static_cast<std::uint64_t>(rate));
      // The count is latched one cycle before a pass's last byte.
      EXPECT_GT(played, due);
      EXPECT_LE(played, due + 17);
    }
  }
}

// Channel 0 in mode 2 with the full count; 100 cycles on, `command`; 50
// cycles on, both bytes of the count read.
std::uint16_t count_read_after(pc::ports& ports, std::uint8_t command) {
  const auto spend = [&ports](int count) {
    for (int i = 0; i < count; ++i) ports.out(0x61, 0x00);
  };
  ports.out(0x43, 0x34);
  ports.out(0x40, 0x00);
  ports.out(0x40, 0x00);
  spend(100);
  ports.out(0x43, command);
  spend(50);
  const std::uint8_t low = ports.in(0x40);
  return static_cast<std::uint16_t>(low | ports.in(0x40) << 8);
}

// The emulated PC and the tests' fake ports, live and scripted, must agree on
// which command bytes latch channel 0.
TEST(TimerLatch, OnlyTheChannelAndAccessBitsMakeALatch) {
  struct Case {
    std::uint8_t command;
    bool latches;
  } cases[] = {
      // For a latch the 8253 ignores the mode and BCD bits.
      {0x00, true},
      {0x04, true},
      {0x0E, true},
      {0x01, true},
      // An access and a mode for channel 0.
      {0x30, false},
      {0x34, false},
      // Latches of channels 1 and 2, which leave channel 0 alone.
      {0x40, false},
      {0x80, false},
  };
  constexpr std::uint16_t at_command = 65536 - 100, at_read = 65536 - 150, scripted = 0x1234;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "command 0x" << std::hex << int{c.command});
    const std::uint16_t expected = c.latches ? at_command : at_read;

    testing_support::memory_sink sink;
    pc::render_harness harness{sink};
    EXPECT_EQ(count_read_after(harness.ports(), c.command), expected) << "emulated PC";

    fake::pc_ports fake_ports;
    EXPECT_EQ(count_read_after(fake_ports, c.command), expected) << "fake ports";

    fake::pc_ports scripted_ports;
    scripted_ports.script_counts({scripted});
    EXPECT_EQ(count_read_after(scripted_ports, c.command), c.latches ? scripted : at_read)
        << "scripted fake ports";
  }
}

// The speaker's bytes in one call move the speaker, the time and the port
// exactly as the same bytes written one by one: bursts of every length up to
// the widest batch and past it, some of them across a service point, from
// either speaker state.
TEST(EmulatedPcBytes, ABurstIsTheSameAsItsBytesOneByOne) {
  std::vector<std::uint8_t> bytes;
  std::uint32_t seed = 12345;
  for (int i = 0; i < 4000; ++i) {
    seed = seed * 1103515245u + 12345u;
    // Runs of equal drive bits with the other bits varying, as patterns have.
    const bool last = !bytes.empty() && (bytes.back() & 0x02) != 0;
    const bool drive = (seed >> 16) % 5 < 2 ? !last : last;
    bytes.push_back(static_cast<std::uint8_t>(((seed >> 8) & 0xFD) | (drive ? 0x02 : 0x00)));
  }
  testing_support::memory_sink batched_sink, single_sink;
  pc::render_harness batched{batched_sink}, single{single_sink};
  std::vector<std::uint64_t> batched_edges, single_edges;
  batched.log_edges(&batched_edges);
  single.log_edges(&single_edges);
  std::size_t at = 0;
  for (std::size_t length = 1; at < bytes.size(); length = length % 70 + 1) {
    const std::size_t count = std::min(length, bytes.size() - at);
    batched.ports().out_bytes(0x61, bytes.data() + at, count);
    for (std::size_t i = 0; i < count; ++i) single.ports().out(0x61, bytes[at + i]);
    at += count;
    ASSERT_EQ(batched.emulation().cycles(), single.emulation().cycles()) << "after byte " << at;
    ASSERT_EQ(batched.emulation().speaker_port(), single.emulation().speaker_port());
    ASSERT_EQ(batched.emulation().speaker_high_cycles(), single.emulation().speaker_high_cycles());
  }
  batched.finish();
  single.finish();
  EXPECT_GT(single_edges.size(), 500u);
  EXPECT_EQ(batched_edges, single_edges);
  EXPECT_EQ(batched_sink.samples(), single_sink.samples());
}

// A whole pass in one call, as the emulated PC runs it, is the interface's
// accesses one after the other: the same counts read, edges, time and state,
// for passes of every length from 1 to 20 bytes, many across service points.
TEST(EmulatedPcBytes, APassInOneCallIsTheSameAsItsAccesses) {
  testing_support::memory_sink fused_sink, single_sink;
  pc::render_harness fused{fused_sink}, single{single_sink};
  std::vector<std::uint64_t> fused_edges, single_edges;
  fused.log_edges(&fused_edges);
  single.log_edges(&single_edges);
  std::uint32_t seed = 777;
  std::array<std::uint8_t, 20> row{};
  for (int pass = 0; pass < 3000; ++pass) {
    const std::size_t count = static_cast<std::size_t>(pass % 20) + 1;
    for (std::size_t i = 0; i < count; ++i) {
      seed = seed * 1103515245u + 12345u;
      row[i] = static_cast<std::uint8_t>(seed >> 16);
    }
    const std::uint16_t fused_count = fused.ports().pass_and_count(row.data(), count);
    pc::ports& one_by_one = single.ports();
    const std::uint16_t single_count = one_by_one.pc::ports::pass_and_count(row.data(), count);
    ASSERT_EQ(fused_count, single_count) << "pass " << pass;
    ASSERT_EQ(fused.emulation().cycles(), single.emulation().cycles());
    ASSERT_EQ(fused.emulation().speaker_port(), single.emulation().speaker_port());
    ASSERT_EQ(fused.emulation().speaker_high_cycles(), single.emulation().speaker_high_cycles());
    ASSERT_TRUE(fused.emulation().interrupts_enabled());
  }
  fused.finish();
  single.finish();
  EXPECT_GT(single_edges.size(), 1000u);
  EXPECT_EQ(fused_edges, single_edges);
  EXPECT_EQ(fused_sink.samples(), single_sink.samples());
}

}  // namespace

// The interface's accesses one by one on an emulated PC: out_bytes(),
// pass_and_count() and passes_until() as the interface makes them.
class one_by_one final : public pc::ports {
 public:
  explicit one_by_one(pc::ports& target) : target_(target) {}
  std::uint8_t in(std::uint16_t port) override { return target_.in(port); }
  void out(std::uint16_t port, std::uint8_t value) override { target_.out(port, value); }
  bool mask_interrupts() override { return target_.mask_interrupts(); }
  void restore_interrupts(bool were_enabled) override { target_.restore_interrupts(were_enabled); }
  void recovery_pause() override { target_.recovery_pause(); }
  std::uint32_t bios_ticks() override { return target_.bios_ticks(); }

 private:
  pc::ports& target_;
};

// Where emulated time meets the host's: each call recorded, and now and then
// a jump ahead, as after idle ports.
class recording_link final : public pc::emulated_pc::host_link {
 public:
  std::uint64_t pace(std::uint64_t cycles) override {
    paced.push_back(cycles);
    return paced.size() % 7 == 0 ? cycles + paced.size() % 300 : cycles;
  }
  void sound_starts(std::uint64_t cycles) override { started.push_back(cycles); }
  std::vector<std::uint64_t> paced, started;
};

// Rows of 16 pattern bytes: every level from 0 to 16 driving bytes, the run
// of driving bytes starting at either end of a pass, with the port's other
// bits set as a BIOS may leave them.
std::vector<std::array<std::uint8_t, 16>> level_rows() {
  std::vector<std::array<std::uint8_t, 16>> rows;
  for (unsigned level = 0; level <= 16; ++level) {
    for (unsigned first : {0u, 1u}) {
      std::array<std::uint8_t, 16> row{};
      for (unsigned j = 0; j < 16; ++j) {
        const unsigned bit = (j + first) % 16;
        row[j] = static_cast<std::uint8_t>(0x0D | (bit < level ? 0x02 : 0x00));
      }
      rows.push_back(row);
    }
  }
  return rows;
}

// The samples, and the emulated time at which each piece of them was handed
// on: the service points at which the port side renders.
class timed_sink final : public pc::sample_sink {
 public:
  void write(std::uint64_t first, std::span<const float> samples, bool settled) override {
    handed_at.push_back(pc->cycles());
    held.write(first, samples, settled);
  }
  void silence(std::uint64_t first, std::uint64_t count) override {
    handed_at.push_back(pc->cycles());
    held.silence(first, count);
  }
  const pc::emulated_pc* pc = nullptr;
  testing_support::memory_sink held;
  std::vector<std::uint64_t> handed_at;
};

// One emulated PC driven by passes_until() in one call, one by the same
// passes access by access, each with its edges and host calls recorded.
struct compared_pc {
  // Channel 0 programmed with `command` (low byte then high) and `reload`
  // (0: the full count).
  compared_pc(bool linked, std::uint8_t command, std::uint16_t reload)
      : pipeline(sink, pc::emulated_pc::first_cycle),
        pc(pipeline, pc::emulated_pc::rendering::at_service_points, linked ? &link : nullptr) {
    pipeline.log_edges(&edges);
    sink.pc = &pc;
    pc.out(0x43, command);
    pc.out(0x40, static_cast<std::uint8_t>(reload & 0xFF));
    pc.out(0x40, static_cast<std::uint8_t>(reload >> 8));
  }
  timed_sink sink;
  recording_link link;
  pc::speaker_pipeline pipeline;
  pc::emulated_pc pc;
  std::vector<std::uint64_t> edges;
};

// A level held in one call gives the same edges at the same times, the same
// count read, time and state as its passes one access after the other: for
// every level, from every count of the timer (each phase of a pass and of a
// deadline across the count's wrap), at many distances from a service point,
// with and without a host that paces at the latches; with the full count in
// mode 2 (as the clock's start-up programs it) and in mode 3 (as the BIOS
// leaves it), where the pass past the deadline is found from the first
// pass's count, and with a shorter count, which reloads, pass by pass.
TEST(EmulatedPcBytes, ALevelInOneCallIsTheSameAsItsPassesOneByOne) {
  const auto rows = level_rows();
  struct timer_setup {
    const char* name;
    std::uint8_t command;
    std::uint16_t reload;
  };
  for (const timer_setup setup :
       {timer_setup{"mode 2, full count", 0x34, 0}, timer_setup{"mode 3, full count", 0x36, 0},
        timer_setup{"mode 2, count 30000", 0x34, 30000},
        timer_setup{"mode 3, count 30000", 0x36, 30000}}) {
    for (const bool linked : {false, true}) {
      SCOPED_TRACE(setup.name);
      SCOPED_TRACE(linked ? "paced by a host" : "unpaced");
      compared_pc fused(linked, setup.command, setup.reload),
          single(linked, setup.command, setup.reload);
      one_by_one single_ports(single.pc);
      for (std::uint32_t phase = 0; phase < 65536; ++phase) {
        const auto& row = rows[(phase * 5 + phase / 64) % rows.size()];
        // From one pass up to about twenty, a few ending on the wrap. A count
        // that reloads starts far enough above its deadline to reach it first.
        const std::uint32_t steps = (phase * 37) % 320;
        const auto count = static_cast<std::uint16_t>(
            setup.reload == 0 ? phase : 400 + phase % (setup.reload - 400u));
        const auto deadline = static_cast<std::uint16_t>(count - 1 - steps);
        fused.pc.channel_0().set_count_at(count, fused.pc.cycles());
        single.pc.channel_0().set_count_at(count, single.pc.cycles());
        const std::uint16_t fused_count = fused.pc.passes_until(row.data(), row.size(), deadline);
        // Paced, the passes are the emulated PC's own (a latch after bytes
        // written one by one meets the host's time at every pass, after a
        // whole pass once a millisecond); unpaced, every access on its own.
        pc::ports& reference = linked ? static_cast<pc::ports&>(single.pc) : single_ports;
        const std::uint16_t single_count =
            reference.pc::ports::passes_until(row.data(), row.size(), deadline);
        ASSERT_EQ(fused_count, single_count) << "phase " << phase;
        ASSERT_TRUE(pc::count_past(fused_count, deadline));
        ASSERT_EQ(fused.pc.cycles(), single.pc.cycles()) << "phase " << phase;
        ASSERT_EQ(fused.pc.speaker_port(), single.pc.speaker_port());
        ASSERT_EQ(fused.pc.speaker_high_cycles(), single.pc.speaker_high_cycles());
        ASSERT_TRUE(fused.pc.interrupts_enabled());
        ASSERT_EQ(fused.pc.channel_0().holds_latch(), single.pc.channel_0().holds_latch());
      }
      fused.pc.publish();
      single.pc.publish();
      fused.pipeline.finish();
      single.pipeline.finish();
      EXPECT_GT(single.edges.size(), 500'000u);
      EXPECT_EQ(fused.edges, single.edges);
      EXPECT_EQ(fused.link.paced, single.link.paced);
      EXPECT_EQ(fused.link.started, single.link.started);
      if (linked) {
        EXPECT_GT(single.link.paced.size(), 2'000u);
      }
      EXPECT_EQ(fused.sink.held.samples(), single.sink.held.samples());
      EXPECT_EQ(fused.sink.handed_at, single.sink.handed_at);
    }
  }
}
