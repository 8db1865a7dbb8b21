#include "playout/stream_ring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace {

using playout::stream_ring;

std::vector<float> counting(std::size_t count, float from = 1.0f) {
  std::vector<float> samples(count);
  std::iota(samples.begin(), samples.end(), from);
  return samples;
}

std::vector<float> pull(stream_ring& ring, std::size_t count, std::int64_t at_ns = 0) {
  std::vector<float> out(count, -1.0f);
  ring.pull(out, at_ns);
  return out;
}

// The device waits, at zeros, until a quarter second is queued or the
// stream has ended; then the stream comes out as pushed, and each frame
// tells the place it plays.
TEST(StreamRing, StartsOnceAQuarterSecondIsQueuedAndMapsFramesToPlaces) {
  stream_ring ring;
  ring.start(1000);
  const std::vector<float> sound = counting(stream_ring::start_frames);
  ASSERT_EQ(ring.push(std::span(sound).first(100), false), 100u);
  EXPECT_EQ(pull(ring, 480), std::vector<float>(480, 0.0f));
  EXPECT_EQ(ring.place_of_frame(479), 0u);
  ASSERT_EQ(ring.push(std::span(sound).subspan(100), false), sound.size() - 100);
  const std::vector<float> out = pull(ring, 480);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), sound.begin()));
  // Frame 480 played place 1000: the place after it heard is 1001.
  EXPECT_EQ(ring.place_of_frame(480), 1001u);
  EXPECT_EQ(ring.place_of_frame(959), 1480u);
  EXPECT_EQ(ring.frame_of_place(1000 + 600), 480u + 600);
  EXPECT_EQ(ring.held_frames(), 0u);

  // A short stream that has ended plays at once.
  stream_ring short_one;
  short_one.start(0);
  short_one.push(counting(10), false);
  short_one.finish();
  const std::vector<float> ended = pull(short_one, 20);
  EXPECT_EQ(ended[0], 1.0f);
  EXPECT_EQ(ended[9], 10.0f);
  EXPECT_EQ(ended[10], 0.0f);
}

// Running dry after the start holds at the place reached: the hold counts
// as a pause, and the frames after it still map to their places.
TEST(StreamRing, RunningDryHoldsAtThePlaceReached) {
  stream_ring ring;
  ring.start(0);
  ring.push(counting(stream_ring::start_frames), false);
  pull(ring, stream_ring::start_frames);
  pull(ring, 480);
  EXPECT_EQ(ring.held_frames(), 480u);
  EXPECT_EQ(ring.place_of_frame(stream_ring::start_frames + 100), stream_ring::start_frames);
  ring.push(counting(stream_ring::start_frames, 7.0f), false);
  const std::vector<float> out = pull(ring, 480);
  EXPECT_EQ(out[0], 7.0f);
  EXPECT_EQ(ring.place_of_frame(stream_ring::start_frames + 480), stream_ring::start_frames + 1);
}

// Once a key is pressed, queued silence goes after a short fade; the sound
// after it comes whole, and its frames map to their own places.
TEST(StreamRing, CutDropsQueuedSilenceAfterAFade) {
  stream_ring ring;
  ring.start(0);
  ring.push(std::vector<float>(stream_ring::start_frames, 0.5f), true);
  ring.push(counting(1000), false);
  pull(ring, 480);
  ring.cut_silences();
  const std::vector<float> out = pull(ring, 2000);
  for (std::size_t i = 0; i + 1 < stream_ring::ramp_frames; ++i) {
    EXPECT_LT(out[i + 1], out[i]) << i;
    EXPECT_GT(out[i], 0.0f) << i;
  }
  const std::size_t fade = stream_ring::ramp_frames;
  EXPECT_LT(out[fade - 1], 0.001f);
  EXPECT_TRUE(std::equal(out.begin() + fade, out.begin() + fade + 1000, counting(1000).begin()));
  EXPECT_EQ(ring.place_of_frame(480 + fade), stream_ring::start_frames + 1);
  EXPECT_EQ(ring.held_frames(), 0u);
}

// A stop fades what the device has not taken to zero, then gives zeros.
TEST(StreamRing, StopFadesToZero) {
  stream_ring ring;
  ring.start(0);
  ring.push(std::vector<float>(stream_ring::start_frames, 1.0f), false);
  pull(ring, 480);
  ring.stop();
  const std::vector<float> out = pull(ring, 480);
  for (std::size_t i = 0; i + 1 < stream_ring::ramp_frames; ++i) EXPECT_LE(out[i + 1], out[i]);
  EXPECT_GT(out[0], 0.99f);
  for (std::size_t i = stream_ring::ramp_frames; i < out.size(); ++i) EXPECT_EQ(out[i], 0.0f);
  EXPECT_TRUE(ring.ramp_done());
}

// A device that waits between pulls longer than what it was handed lasts
// (a server that stopped) counts the wait beyond that as a pause.
TEST(StreamRing, ALatePullCountsAsAStall) {
  stream_ring ring;
  ring.set_stall_threshold(30'000'000);
  ring.start(0);
  ring.push(std::vector<float>(stream_ring::start_frames, 1.0f), false);
  pull(ring, 480, 0);
  pull(ring, 480, 10'000'000);
  EXPECT_EQ(ring.stalled_ns(), 0);
  pull(ring, 480, 20'000'000 + 400'000'000);
  EXPECT_EQ(ring.stalled_ns(), 400'000'000);
}

}  // namespace
