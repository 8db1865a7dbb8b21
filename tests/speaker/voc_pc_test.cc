#include "speaker/voc_pc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "speaker/clock.h"
#include "speaker/level_coder.h"
#include "tests/support/failure_matchers.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_dos_fixture.h"
#include "tests/support/pc_sound_recorder.h"

namespace {

using testing_support::describe;
using testing_support::failure_of;
using testing_support::pc_sound_call;
using testing_support::pc_sound_calls;
using VOC_DATA::BLOCK_TYPE;
using VOC_DATA::PACKING;
using VOC_DATA::VOC_BLOCK;
using bytes = std::vector<std::uint8_t>;

VOC_BLOCK sound(std::int16_t rate, PACKING pack, const bytes& samples) {
  VOC_BLOCK block;
  block.KIND = BLOCK_TYPE::VOICE_DATA;
  block.RATE = rate;
  block.PACK = pack;
  block.SIZE = static_cast<std::uint16_t>(samples.size());
  std::copy(samples.begin(), samples.end(), block.SAMPLES.begin());
  return block;
}

bytes first_bytes(const VOC_BLOCK& block) {
  return {block.SAMPLES.begin(), block.SAMPLES.begin() + block.SIZE};
}

bytes repeated(std::size_t count, std::uint8_t sample) {
  return bytes(count, sample);
}

bytes joined(bytes first, const bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST(Halve, Conversions) {
  // Equal neighbours give the rest value 128, level 8, code 0. A step of -14 at
  // gain 8 gives value 16 (level 1, code 14), at gain 9 value 2 (level 0,
  // code 15), so the last byte of the long blocks shows the gain.
  const bytes gain_probe = {114, 114};
  struct Case {
    const char* what;
    bytes samples;
    bool auto_gain;
    bytes expected;
  } cases[] = {
      {"no samples", {}, true, {}},
      {"one sample", {200}, true, {}},
      {"two samples", {0, 255}, true, {}},
      {"four samples: the fourth unused", {128, 128, 128, 0}, true, {0x00}},
      {"constant signal", repeated(9, 128), true, bytes(4, 0x00)},
      {"ramp: values 208, code 5", {10, 20, 30, 40, 50}, true, {0x55, 0x55}},
      {"falling: both clipped at 0", {200, 100, 0}, true, {0xFF}},
      {"full swings: 255 with carry, then 1", {0, 255, 0, 255, 0}, true, {0x7F, 0x7F}},
      {"clipped at 255 with carry 193, then 161", {100, 140, 120}, true, {0x72}},
      {"gain 8 through byte 800", joined(repeated(1599, 128), gain_probe), true,
       joined(bytes(799, 0x00), {0xE0})},
      {"gain 9 from byte 801", joined(repeated(1601, 128), gain_probe), true,
       joined(bytes(800, 0x00), {0xF0})},
      {"without auto gain it stays 8", joined(repeated(1601, 128), gain_probe), false,
       joined(bytes(800, 0x00), {0xE0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VOC_BLOCK block = sound(8000, PACKING::UNPACKED, c.samples);
    VOC_PC::HALVE(block, c.auto_gain);
    EXPECT_EQ(block.PACK, PACKING::HALVED);
    EXPECT_EQ(block.SIZE, c.expected.size());
    EXPECT_EQ(first_bytes(block), c.expected);
    EXPECT_EQ(block.RATE, 8000);
  }
}

TEST(Halve, LeavesPackedBlocksAsTheyAre) {
  const bytes stored = {0x12, 0x34, 0x56, 0x78, 0x9A};
  for (const PACKING pack : {PACKING::HALVED, PACKING::THIRDS, PACKING::QUARTERED}) {
    SCOPED_TRACE(VOC_DATA::IMAGE(pack));
    VOC_BLOCK block = sound(10000, pack, stored);
    VOC_PC::HALVE(block, true);
    EXPECT_EQ(block.PACK, pack);
    EXPECT_EQ(first_bytes(block), stored);
    EXPECT_EQ(block.SAMPLES[stored.size()], 0);
  }
}

TEST(Halve, ThresholdIsAFifthOfTheRateRounded) {
  struct Case {
    std::int16_t rate;
    std::int16_t threshold;
  } cases[] = {{3906, 781},   {8000, 1600}, {32767, 6552}, {11025, 2204},  // 2204.46 rounds down
               {10000, 2000},                                              // 1999.51 rounds up
               {2048, 410}};  // 409.5 exactly: halves go up
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(VOC_PC::clip_threshold(c.rate), c.threshold);
  }
}

// Feeds a run of samples through the coder byte by byte, as HALVE does, and
// gives the gain after each byte.
std::vector<std::int16_t> gains_after_each_byte(VOC_PC::level_coder& coder, const bytes& samples) {
  std::vector<std::int16_t> gains;
  for (std::size_t i = 0; i + 2 < samples.size(); i += 2) {
    coder.code_byte(samples[i], samples[i + 1], samples[i + 2]);
    gains.push_back(coder.gain);
  }
  return gains;
}

bytes alternating(std::size_t count, std::uint8_t first, std::uint8_t second) {
  bytes samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = i % 2 == 0 ? first : second;
  return samples;
}

TEST(HalveGain, RisesOneStepEvery800UnclippedBytesAt8000UpTo32) {
  VOC_PC::level_coder coder{.threshold = VOC_PC::clip_threshold(8000), .auto_gain = true};
  // 25 steps' worth of bytes: the gain must stop at 32.
  const std::vector<std::int16_t> gains =
      gains_after_each_byte(coder, repeated(2 * 800 * 25 + 1, 128));
  ASSERT_EQ(gains.size(), 800u * 25);
  for (std::size_t byte = 1; byte <= gains.size(); ++byte) {
    const auto expected = static_cast<std::int16_t>(std::min<std::size_t>(8 + byte / 800, 32));
    ASSERT_EQ(gains[byte - 1], expected) << "after byte " << byte;
  }
}

TEST(HalveGain, FallsOneStepEvery80ClippedBytesDownTo4) {
  // 255, 0, 255, ...: the first value of each byte is clipped at 0 and the
  // second, 256 plus the carry, at 255, whatever the gain.
  VOC_PC::level_coder coder{.threshold = VOC_PC::clip_threshold(8000), .auto_gain = true};
  const std::vector<std::int16_t> gains = gains_after_each_byte(coder, alternating(1201, 255, 0));
  for (std::size_t byte = 1; byte <= gains.size(); ++byte) {
    const auto expected =
        static_cast<std::int16_t>(std::max<int>(8 - static_cast<int>(byte / 80), 4));
    ASSERT_EQ(gains[byte - 1], expected) << "after byte " << byte;
  }
}

TEST(HalveGain, WithoutAutoGainTheScoreStartsAfreshEveryByte) {
  VOC_PC::level_coder coder{.threshold = VOC_PC::clip_threshold(8000), .auto_gain = false};
  const bytes samples = alternating(2001, 255, 0);
  for (std::size_t i = 0; i + 2 < samples.size(); i += 2) {
    coder.code_byte(samples[i], samples[i + 1], samples[i + 2]);
    ASSERT_EQ(coder.gain, 8);
    ASSERT_EQ(coder.clip_score, 0);
  }
}

TEST(HalveGain, ConstantSignalLowersTheClipScoreByTwoPerByte) {
  VOC_PC::level_coder coder{.threshold = VOC_PC::clip_threshold(8000), .auto_gain = true};
  gains_after_each_byte(coder, repeated(9, 128));
  EXPECT_EQ(coder.clip_score, -8);
  EXPECT_EQ(coder.carry, 0);
}

// Checked arithmetic raises NUMERIC_ERROR on any result outside 16 bits, so
// a conversion that comes back at all kept within them.
void expect_halve_within_16_bits(std::int16_t rate, const bytes& samples) {
  VOC_BLOCK block = sound(rate, PACKING::UNPACKED, samples);
  const auto raised = failure_of([&] { VOC_PC::HALVE(block, true); });
  ASSERT_FALSE(raised) << "rate " << rate << ": " << describe(raised);
}

TEST(HalveArithmetic, StaysWithin16BitsForRandomSamplesAtEveryRate) {
  std::mt19937 random(20231);
  std::uniform_int_distribution<int> sample(0, 255);
  std::uniform_int_distribution<int> kind(0, 2);
  bytes samples(1000);
  for (int rate = 3906; rate <= 32767; ++rate) {
    // Stretches of noise, of full swings and of a steady level, so both
    // clipping and its absence drive the gain.
    for (std::size_t i = 0; i < samples.size(); i += 100) {
      const int stretch = kind(random);
      for (std::size_t k = i; k < i + 100; ++k) {
        samples[k] = stretch == 0   ? static_cast<std::uint8_t>(sample(random))
                     : stretch == 1 ? (k % 2 == 0 ? 0 : 255)
                                    : samples[i == 0 ? 0 : i - 1];
      }
    }
    expect_halve_within_16_bits(static_cast<std::int16_t>(rate), samples);
  }
}

TEST(HalveArithmetic, StaysWithin16BitsAtTheHighestGain) {
  // At 3906 the gain climbs to 32 within 9400 bytes of a steady level; then
  // full swings and full steps give the largest products and carries.
  VOC_PC::level_coder coder{.threshold = VOC_PC::clip_threshold(3906), .auto_gain = true};
  ASSERT_EQ(gains_after_each_byte(coder, repeated(18801, 128)).back(), 32);
  for (const bytes& loud : {alternating(1200, 0, 255), alternating(1200, 255, 0),
                            joined(repeated(600, 0), repeated(600, 255))}) {
    expect_halve_within_16_bits(3906, joined(repeated(18800, 128), loud));
  }
}

class Playback : public testing_support::FakeDos {
 protected:
  void SetUp() override {
    FakeDos::SetUp();
    pc::install(clock_);
    pc_sound_calls().clear();
  }

  static VOC_BLOCK silence(std::int32_t duration) {
    VOC_BLOCK block;
    block.KIND = BLOCK_TYPE::SILENCE;
    block.DURATION = duration;
    return block;
  }

  int key_tests() const { return dos_.calls(fake::dos_function::handle_input_status); }

  fake::clock clock_;
};

TEST_F(Playback, UnpackedSoundIsRatedConvertedAndPlayed) {
  const bytes samples = {100, 140, 120, 10, 20, 30, 40, 50};
  VOC_BLOCK expected = sound(11025, PACKING::UNPACKED, samples);
  VOC_PC::HALVE(expected, true);
  VOC_BLOCK block = sound(11025, PACKING::UNPACKED, samples);
  dos_.set_input_ready(dos::standard_input, true);
  VOC_PC::PLAY(block);
  ASSERT_EQ(pc_sound_calls().size(), 2u);
  EXPECT_EQ(pc_sound_calls()[0].what, pc_sound_call::operation::set_rate);
  EXPECT_EQ(pc_sound_calls()[0].rate, 11025);
  EXPECT_EQ(pc_sound_calls()[1].what, pc_sound_call::operation::play_nibbles);
  EXPECT_EQ(pc_sound_calls()[1].data, block.SAMPLES.data());
  EXPECT_EQ(pc_sound_calls()[1].bytes, first_bytes(expected));
  EXPECT_EQ(block.PACK, PACKING::HALVED);
  // A waiting key does not cut a sound short, nor is it looked at.
  EXPECT_EQ(key_tests(), 0);
  EXPECT_EQ(clock_.readings(), 0);
}

TEST_F(Playback, StoredPackedBytesPlayAsTheyStand) {
  const bytes stored = {0x00, 0xFF, 0x77, 0x12, 0x9A};
  for (const PACKING pack : {PACKING::HALVED, PACKING::THIRDS, PACKING::QUARTERED}) {
    SCOPED_TRACE(VOC_DATA::IMAGE(pack));
    pc_sound_calls().clear();
    VOC_BLOCK block = sound(22222, pack, stored);
    VOC_PC::PLAY(block);
    ASSERT_EQ(pc_sound_calls().size(), 2u);
    EXPECT_EQ(pc_sound_calls()[0].rate, 22222);
    EXPECT_EQ(pc_sound_calls()[1].bytes, stored);
    EXPECT_EQ(block.PACK, pack);
  }
}

TEST_F(Playback, TooFewSamplesPlayNothing) {
  VOC_BLOCK block = sound(8000, PACKING::UNPACKED, {1, 2});
  VOC_PC::PLAY(block);
  ASSERT_EQ(pc_sound_calls().size(), 2u);
  EXPECT_TRUE(pc_sound_calls()[1].bytes.empty());
  EXPECT_EQ(block.SIZE, 0);
}

TEST_F(Playback, OtherKindsDoNothing) {
  dos_.set_input_ready(dos::standard_input, true);
  for (const BLOCK_TYPE kind :
       {BLOCK_TYPE::VOICE_CONTINUATION, BLOCK_TYPE::MARKER, BLOCK_TYPE::TEXT,
        BLOCK_TYPE::START_REPEAT, BLOCK_TYPE::END_REPEAT, BLOCK_TYPE::TERMINATOR}) {
    SCOPED_TRACE(VOC_DATA::IMAGE(kind));
    VOC_BLOCK block = sound(8000, PACKING::UNPACKED, {1, 2, 3});
    block.KIND = kind;
    block.DURATION = 4096;
    VOC_PC::PLAY(block);
    EXPECT_EQ(block.PACK, PACKING::UNPACKED);
    EXPECT_EQ(block.SIZE, 3);
  }
  EXPECT_TRUE(pc_sound_calls().empty());
  EXPECT_EQ(clock_.readings(), 0);
  EXPECT_EQ(key_tests(), 0);
}

TEST_F(Playback, SilenceOfNoLengthReturnsAtOnce) {
  dos_.set_input_ready(dos::standard_input, true);
  VOC_BLOCK block = silence(0);
  VOC_PC::PLAY(block);
  // The end time, then the one check that finds it reached.
  EXPECT_EQ(clock_.readings(), 2);
  EXPECT_EQ(key_tests(), 0);
}

TEST_F(Playback, SilenceRunsToItsEndWithoutAKey) {
  clock_.set_step(1'000'000);  // 1 ms per reading
  VOC_BLOCK block = silence(4096);
  VOC_PC::PLAY(block);
  // The end time is read at 0; the checks at 1 ms .. 999 ms find it ahead,
  // the one at 1000 ms reached.
  EXPECT_EQ(clock_.readings(), 1001);
  EXPECT_EQ(key_tests(), 999);
  EXPECT_TRUE(pc_sound_calls().empty());
}

TEST_F(Playback, BetweenKeyChecksASilenceSleepsAMillisecondAndNotPastItsEnd) {
  clock_.set_step(100'000);  // each look at the clock and the keyboard takes 0.1 ms
  VOC_BLOCK block = silence(4096);
  VOC_PC::PLAY(block);
  // About a thousand checks a second, each followed by a sleep.
  EXPECT_GE(key_tests(), 990);
  EXPECT_LE(key_tests(), 1000);
  EXPECT_EQ(clock_.sleeps(), key_tests());
  EXPECT_LT(clock_.time().nanoseconds, 1'000'000'000 + 200'000);
}

TEST_F(Playback, SilenceEndsWhenTheClockReachesTheEndTime) {
  clock_.set_step(500'000'000);
  VOC_BLOCK block = silence(4096);
  VOC_PC::PLAY(block);
  // Readings at 0 (end time 1 s), 0.5 s (ahead: key test), 1 s (reached).
  EXPECT_EQ(clock_.readings(), 3);
  EXPECT_EQ(key_tests(), 1);
}

TEST_F(Playback, WaitingKeyEndsEverySilenceAfterOneCheckAndStaysUnread) {
  dos_.set_input_ready(dos::standard_input, true);
  for (int silence_number = 1; silence_number <= 3; ++silence_number) {
    SCOPED_TRACE(silence_number);
    VOC_BLOCK block = silence(40960);
    VOC_PC::PLAY(block);
    EXPECT_EQ(clock_.readings(), 2 * silence_number);
    EXPECT_EQ(key_tests(), silence_number);
  }
  EXPECT_EQ(dos_.calls(fake::dos_function::read_file), 0);
  // Sound still plays in full after the key.
  VOC_BLOCK block = sound(8000, PACKING::UNPACKED, repeated(201, 128));
  VOC_PC::PLAY(block);
  ASSERT_EQ(pc_sound_calls().size(), 2u);
  EXPECT_EQ(pc_sound_calls()[1].bytes.size(), 100u);
}

TEST_F(Playback, KeyPressedDuringASilenceEndsIt) {
  clock_.set_step(1'000'000);
  dos_.set_input_ready_after(dos::standard_input, 250);
  VOC_BLOCK block = silence(4096);
  VOC_PC::PLAY(block);
  EXPECT_EQ(key_tests(), 251);
  EXPECT_EQ(clock_.readings(), 252);
}

TEST_F(Playback, KeyTestFailurePassesOutWithoutEntriesOfItsOwn) {
  dos_.fail_next(fake::dos_function::handle_input_status, dos::error::invalid_handle);
  VOC_BLOCK block = silence(4096);
  const auto raised = failure_of([&] { VOC_PC::PLAY(block); });
  ASSERT_TRUE(raised);
  EXPECT_EQ(describe(raised), "IO_EXCEPTIONS.USE_ERROR");
  // Both forms of the key test, innermost last; nothing of the playback.
  ASSERT_EQ(raised->stack().size(), 2u);
  EXPECT_STREQ(raised->stack()[0].name, "RTEXT_IO.KEYPRESS");
  EXPECT_STREQ(raised->stack()[1].name, "RTEXT_IO.KEYPRESS");
}

}  // namespace
