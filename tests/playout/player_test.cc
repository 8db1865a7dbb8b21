// The player on a simulated machine: a host whose clock moves only when the
// player waits, and a device that takes a period of the stream at each of
// its ticks and plays it a fixed delay later. What the device took is what
// was heard, and when; each piece of the report is written at a known time.
#include "playout/player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "speaker/pc_clock.h"
#include "speaker/pc_sound.h"
#include "tests/support/harness_play.h"

namespace {

constexpr std::int64_t ms = 1'000'000;
constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();
constexpr std::size_t period = 480;
constexpr std::int64_t period_ns = 10 * ms;
constexpr std::int64_t device_delay = 30 * ms;

class world final : public playout::host, public playout::device {
 public:
  // The device: opens or not, stops taking samples over [stall_from,
  // stall_until), and is gone from `lost_at` on.
  bool opens = true;
  std::int64_t stall_from = never, stall_until = never, lost_at = never;
  // A key is pressed at this time.
  std::int64_t key_at = never;
  // Writes to standard output fail from this one on.
  std::size_t failing_write = std::numeric_limits<std::size_t>::max();

  struct write {
    std::int64_t at;
    std::string text;
  };
  std::vector<write> writes;
  std::vector<std::string> notes;
  // Every frame the device took, and when the first frame of each pull is heard.
  std::vector<float> heard;
  std::vector<std::int64_t> pull_heard_at;

  // The time frame `frame` of the device's stream was heard.
  std::int64_t heard_at(std::size_t frame) const {
    return pull_heard_at[frame / period] +
           static_cast<std::int64_t>(frame % period) * 1'000'000'000 / 48'000;
  }

  std::int64_t now_ns() override { return now_ += 1000; }
  void sleep_until(std::int64_t ns) override { advance(ns); }
  void wait_until(std::int64_t ns) override { advance(key_at > now_ ? std::min(ns, key_at) : ns); }
  bool key_waiting() override { return now_ >= key_at; }
  bool write_output(std::span<const char> bytes) override {
    if (writes.size() >= failing_write) return false;
    writes.push_back({now_, std::string(bytes.begin(), bytes.end())});
    return true;
  }
  void note(std::string_view text) override { notes.emplace_back(text); }

  bool open(playout::stream_ring& ring) override {
    if (!opens) return false;
    ring_ = &ring;
    next_pull_ = now_ + period_ns;
    return true;
  }
  bool lost() override { return now_ >= lost_at; }
  std::int64_t delay_ns() const override { return device_delay; }
  std::size_t period_frames() const override { return period; }
  void close() override { ring_ = nullptr; }

  std::int64_t now() const { return now_; }

 private:
  void advance(std::int64_t to) {
    while (ring_ != nullptr && next_pull_ <= to && next_pull_ < lost_at) {
      if (next_pull_ >= stall_from && next_pull_ < stall_until) {
        next_pull_ = stall_until;
        continue;
      }
      now_ = next_pull_;
      std::vector<float> out(period);
      ring_->pull(out, now_);
      pull_heard_at.push_back(now_ + device_delay - period_ns);
      heard.insert(heard.end(), out.begin(), out.end());
      next_pull_ += period_ns;
    }
    now_ = std::max(now_, to);
  }

  playout::stream_ring* ring_ = nullptr;
  std::int64_t now_ = 5'000'000'000;
  std::int64_t next_pull_ = never;
};

// Starts the speaker units on the player, as the program does, at 8000
// samples a second.
void start_units(playout::player& player) {
  pc::install(player.ports());
  pc::install(player.clock());
  PC_SOUND::START_UP();
  PC_CLOCK::START_UP();
  PC_SOUND::SET_RATE(8000);
}

// A run of the kind the program makes: a line, a sound; a line, a silence
// the program waits out (a key ends it); a line, a sound; the end.
struct run {
  world machine;
  std::vector<float> rendered;  // the same run on the render harness

  void play(double first_s, int pause_ms, double second_s) {
    const std::vector<std::uint8_t> first = bench::tones(8000, first_s);
    const std::vector<std::uint8_t> second = bench::tones(8000, second_s);
    playout::player player(machine, machine, pc::speaker_model::kind::flat);
    start_units(player);
    const auto sound = [&](const std::vector<std::uint8_t>& bytes) {
      for (std::size_t at = 0; at < bytes.size(); at += 20000) {
        const auto count =
            static_cast<std::uint16_t>(std::min<std::size_t>(20000, bytes.size() - at));
        PC_SOUND::PLAY_NIBBLES(bytes.data() + at, count);
      }
    };
    const auto say = [&](const std::string& line) {
      player.block_read();
      player.say(line);
    };
    say("first\r\n");
    sound(first);
    say("pause\r\n");
    const pc::clock_time end = pc::later(pc::now(), pause_ms * 4096 / 1000);
    for (pc::clock_time at = pc::now(); pc::earlier(at, end) && !machine.key_waiting();
         at = pc::now()) {
      const pc::clock_time next{at.nanoseconds + ms};
      pc::sleep_until(pc::earlier(next, end) ? next : end);
    }
    say("second\r\n");
    sound(second);
    player.end();

    bench::rendering reference;
    bench::play_on_harness(reference, first, 8000);
    rendered = reference.sink.samples();
  }

  std::string listing() const {
    std::string text;
    for (const auto& each : machine.writes) text += each.text;
    return text;
  }
  // When a line was written.
  std::int64_t written(const std::string& line) const {
    std::string text;
    for (const auto& each : machine.writes) {
      text += each.text;
      if (text.find(line) != std::string::npos) return each.at;
    }
    return never;
  }
};

// The frames at which sound begins after 20 ms below hearing (the flat
// speaker's tail decays slowly towards zero).
std::vector<std::size_t> onsets(const std::vector<float>& samples) {
  std::vector<std::size_t> found;
  std::size_t zeros = 1000;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) < 0.01f) {
      ++zeros;
      continue;
    }
    if (zeros >= 1000) found.push_back(i);
    zeros = 0;
  }
  return found;
}

std::size_t first_sound(const std::vector<float>& samples) {
  return static_cast<std::size_t>(
      std::find_if(samples.begin(), samples.end(), [](float s) { return s != 0.0f; }) -
      samples.begin());
}

TEST(Player, DeviceHearsTheRenderedStreamAndEachLineWhenItsSoundIsHeard) {
  run plain;
  plain.play(0.5, 400, 0.3);
  const world& machine = plain.machine;
  EXPECT_EQ(plain.listing(), "first\r\npause\r\nsecond\r\n");
  EXPECT_TRUE(machine.notes.empty());

  // The first sound, sample for sample as the harness renders it.
  const std::size_t from = first_sound(machine.heard);
  const std::size_t rendered_from = first_sound(plain.rendered);
  ASSERT_LT(from, machine.heard.size());
  ASSERT_LT(rendered_from, plain.rendered.size());
  std::size_t differing = 0;
  for (std::size_t i = 0; rendered_from + i < plain.rendered.size(); ++i) {
    if (machine.heard[from + i] != plain.rendered[rendered_from + i]) ++differing;
  }
  EXPECT_EQ(differing, 0u);

  const std::vector<std::size_t> at = onsets(machine.heard);
  ASSERT_EQ(at.size(), 2u);
  // The silence lasts its 400 ms to the sample (with the first sound's tail).
  const double apart_ms = static_cast<double>(at[1] - at[0]) / 48.0;
  EXPECT_NEAR(apart_ms, 500 + 400, 1.0);
  // Each line comes as its sound is heard, not as it is rendered.
  for (const auto& [line, frame] : {std::pair{"first", at[0]}, std::pair{"second", at[1]}}) {
    const std::int64_t heard = machine.heard_at(frame);
    EXPECT_GE(plain.written(line), heard - ms) << line;
    EXPECT_LE(plain.written(line), heard + 2 * ms) << line;
  }
  EXPECT_GT(plain.written("pause"), machine.heard_at(at[0]) + 499 * ms);
  EXPECT_LT(plain.written("pause"), machine.heard_at(at[1]));
  // The run ends once the last sound has been heard, to where its tail
  // falls below hearing.
  std::size_t last = machine.heard.size();
  while (last > 0 && std::fabs(machine.heard[last - 1]) < 0.001f) --last;
  ASSERT_GT(last, 0u);
  EXPECT_GE(machine.now(), machine.heard_at(last - 1));
  EXPECT_LE(machine.now(), machine.heard_at(last - 1) + period_ns + 20 * ms);
}

// A key pressed while a silence is heard ends it at once, though the stream
// already holds the rest of it and the next sound: the next sound follows
// within the device's delay, whole.
TEST(Player, KeyDuringAHeardSilenceDropsWhatIsQueuedOfIt) {
  run plain;
  plain.play(0.5, 600, 0.3);
  const std::vector<std::size_t> plain_at = onsets(plain.machine.heard);
  ASSERT_EQ(plain_at.size(), 2u);

  run cut;
  cut.machine.key_at = plain.machine.heard_at(plain_at[0]) + 700 * ms;
  cut.play(0.5, 600, 0.3);
  const std::vector<std::size_t> at = onsets(cut.machine.heard);
  ASSERT_EQ(at.size(), 2u);
  const std::int64_t next_heard = cut.machine.heard_at(at[1]);
  EXPECT_GE(next_heard, cut.machine.key_at);
  EXPECT_LE(next_heard, cut.machine.key_at + device_delay + period_ns + 5 * ms);
  EXPECT_EQ(cut.listing(), "first\r\npause\r\nsecond\r\n");
  EXPECT_LE(cut.written("second"), next_heard + 2 * ms);

  // The second sound, whole.
  const std::vector<float>& a = plain.machine.heard;
  const std::vector<float>& b = cut.machine.heard;
  const std::size_t length = 300 * 48;
  ASSERT_LE(plain_at[1] + length, a.size());
  ASSERT_LE(at[1] + length, b.size());
  EXPECT_TRUE(std::equal(a.begin() + static_cast<std::ptrdiff_t>(plain_at[1]),
                         a.begin() + static_cast<std::ptrdiff_t>(plain_at[1] + length),
                         b.begin() + static_cast<std::ptrdiff_t>(at[1])));
}

// A server that stops taking samples for 300 ms: the sound and the listing
// pause together, and nothing of the sound is lost.
TEST(Player, StalledDevicePausesSoundAndListingTogether) {
  run plain;
  plain.play(0.8, 200, 0.3);
  run stalled;
  stalled.machine.stall_from = plain.machine.heard_at(0) + 400 * ms;
  stalled.machine.stall_until = stalled.machine.stall_from + 300 * ms;
  stalled.play(0.8, 200, 0.3);

  EXPECT_EQ(stalled.listing(), plain.listing());
  const std::vector<float>& a = plain.machine.heard;
  const std::vector<float>& b = stalled.machine.heard;
  const std::size_t from_a = first_sound(a), from_b = first_sound(b);
  std::size_t last_a = a.size();
  while (last_a > 0 && a[last_a - 1] == 0.0f) --last_a;
  ASSERT_LE(from_b + (last_a - from_a), b.size());
  EXPECT_TRUE(std::equal(a.begin() + static_cast<std::ptrdiff_t>(from_a),
                         a.begin() + static_cast<std::ptrdiff_t>(last_a),
                         b.begin() + static_cast<std::ptrdiff_t>(from_b)));
  // The later lines and the end come 300 ms later, as their sound does.
  for (const char* line : {"pause", "second"}) {
    const std::int64_t late = stalled.written(line) - plain.written(line);
    EXPECT_NEAR(static_cast<double>(late) / ms, 300, 12) << line;
  }
  EXPECT_NEAR(static_cast<double>(stalled.machine.now() - plain.machine.now()) / ms, 300, 12);
}

// The device's server goes away in the middle of the first sound: the run
// says so once and plays on without sound from where it was heard, the
// report and the end at the times the sound would have given them.
TEST(Player, LostDeviceHandsTheTimeToTheHostClock) {
  run plain;
  plain.play(0.8, 400, 0.3);
  run lost;
  lost.machine.lost_at = plain.machine.heard_at(0) + 300 * ms;
  lost.play(0.8, 400, 0.3);

  EXPECT_EQ(lost.machine.notes,
            std::vector<std::string>{"sonolist: audio device lost, playing on without sound"});
  EXPECT_EQ(lost.listing(), plain.listing());
  for (const char* line : {"pause", "second"}) {
    const double late = static_cast<double>(lost.written(line) - plain.written(line)) / ms;
    EXPECT_NEAR(late, 0, device_delay / ms + 12) << line;
  }
  // With sound the run plays the last sound's tail (some 66 ms for the flat
  // speaker); on the host's clock it ends with the last edge.
  const double end_late = static_cast<double>(lost.machine.now() - plain.machine.now()) / ms;
  EXPECT_NEAR(end_late, -66, 30) << end_late;
}

// No device: the host's clock keeps the time, the report written as the run
// reaches it.
TEST(Player, WithoutADeviceTheHostClockKeepsTime) {
  run quiet;
  quiet.machine.opens = false;
  const std::int64_t start = quiet.machine.now();
  quiet.play(0.5, 400, 0.3);
  EXPECT_TRUE(quiet.machine.heard.empty());
  EXPECT_EQ(quiet.listing(), "first\r\npause\r\nsecond\r\n");
  const double pause_at = static_cast<double>(quiet.written("pause") - start) / ms;
  const double second_at = static_cast<double>(quiet.written("second") - start) / ms;
  const double end_at = static_cast<double>(quiet.machine.now() - start) / ms;
  EXPECT_NEAR(pause_at, 500, 30);
  EXPECT_NEAR(second_at, 900, 30);
  EXPECT_NEAR(end_at, 1200, 30);
}

// A failed write to standard output: nothing more is written, and the
// player says so to the program.
TEST(Player, FailedWriteStopsTheReport) {
  world machine;
  machine.failing_write = 1;
  playout::player player(machine, machine, pc::speaker_model::kind::flat);
  start_units(player);
  player.block_read();
  EXPECT_TRUE(player.say(std::string("one\r\n")));
  const std::vector<std::uint8_t> tone = bench::tones(8000, 0.2);
  PC_SOUND::PLAY_NIBBLES(tone.data(), static_cast<std::uint16_t>(tone.size()));
  player.block_read();
  player.say(std::string("two\r\n"));
  PC_SOUND::PLAY_NIBBLES(tone.data(), static_cast<std::uint16_t>(tone.size()));
  player.end();
  ASSERT_EQ(machine.writes.size(), 1u);
  EXPECT_EQ(machine.writes[0].text, "one\r\n");
  EXPECT_TRUE(player.output_failed());
  EXPECT_FALSE(player.say(std::string("three\r\n")));
}

}  // namespace
