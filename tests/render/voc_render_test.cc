// The render of a VOC file through the emulated PC, and the count of its
// fewest samples from the block headers alone.
#include "render/voc_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "render/voc_length.h"
#include "tests/support/failure_matchers.h"
#include "tests/support/fake_dos_fixture.h"
#include "tests/support/voc_bytes.h"
#include "tests/support/voc_tones.h"
#include "voc/voc_io.h"

namespace {

using kind = pc::speaker_model::kind;
using voc_bytes::builder;
using voc_tones::pause;
using voc_tones::tone;

class memory_output final : public render::sample_output {
 public:
  void write(std::span<const float> more) override {
    samples.insert(samples.end(), more.begin(), more.end());
  }
  std::vector<float> samples;
};

class Render : public testing_support::FakeDos {
 protected:
  std::vector<float> rendered(const builder& file, kind speaker = kind::small) {
    dos_.add_file("song.voc", file.get());
    memory_output output;
    const std::uint64_t count = render::RENDER("song.voc", {.speaker = speaker}, output);
    EXPECT_EQ(count, output.samples.size());
    return output.samples;
  }
};

builder plain_tune() {
  builder file;
  file.header();
  tone(file, 4000);
  pause(file, 0.25);
  tone(file, 3000, 700.0);
  return file.terminator();
}

TEST_F(Render, BlocksWithoutSoundAddNothingAndRepeatsAreNotRepeated) {
  const std::vector<float> plain = rendered(plain_tune());
  ASSERT_GT(plain.size(), 48000u * 7 / 10);
  builder decorated;
  decorated.header().start_repeat(3).text("a tune").marker(1);
  tone(decorated, 4000).end_repeat().marker(2);
  pause(decorated, 0.25).text("more");
  tone(decorated, 3000, 700.0).marker(3);
  EXPECT_EQ(rendered(decorated.terminator()), plain);
}

// A silence moves the sound by a whole number of timer cycles but not of
// samples, so the files agree in length, not sample for sample.
TEST_F(Render, SilencesBeforeTheFirstEdgeAndAfterTheDecayAreNotInTheFile) {
  for (kind speaker : {kind::small, kind::flat}) {
    SCOPED_TRACE(static_cast<int>(speaker));
    builder framed;
    framed.header().marker(1);
    pause(framed, 1.0);
    tone(framed, 4000);
    pause(framed, 0.25);
    tone(framed, 3000, 700.0);
    pause(framed, 2.0);
    pause(framed, 3.0);
    const auto expected = static_cast<double>(rendered(plain_tune(), speaker).size());
    EXPECT_NEAR(static_cast<double>(rendered(framed.terminator(), speaker).size()), expected, 1.0);
  }
}

// The end of a sound alone, against the same sound followed by a pause and
// another: the first is the start of the second, and from its end the
// second stays below the decay level until its next sound starts.
TEST_F(Render, EndsWhereTheSoundHasDecayed) {
  for (kind speaker : {kind::small, kind::flat}) {
    SCOPED_TRACE(static_cast<int>(speaker));
    builder alone;
    tone(alone.header(), 4000).terminator();
    builder followed;
    tone(followed.header(), 4000);
    pause(followed, 1.0);
    tone(followed, 400).terminator();
    const std::vector<float> short_one = rendered(alone, speaker);
    const std::vector<float> long_one = rendered(followed, speaker);
    ASSERT_LT(short_one.size() + 40000, long_one.size());
    EXPECT_TRUE(std::equal(short_one.begin(), short_one.end(), long_one.begin()));
    EXPECT_GE(std::fabs(short_one.back()), render::decayed_level);
    const auto gap_end = long_one.begin() + static_cast<std::ptrdiff_t>(short_one.size()) + 40000;
    EXPECT_TRUE(std::all_of(long_one.begin() + static_cast<std::ptrdiff_t>(short_one.size()),
                            gap_end, [](float s) { return std::fabs(s) < render::decayed_level; }));
  }
}

// The small speaker's file is the flat one through the model; they differ
// at first only by the few samples of the first step's lead-in before the
// file starts, which the model saw and which have died away in its output
// after a few hundred samples.
TEST_F(Render, TheSmallSpeakerIsTheModelAppliedToTheFlatSignal) {
  const std::vector<float> small = rendered(plain_tune(), kind::small);
  std::vector<float> flat = rendered(plain_tune(), kind::flat);
  // The flat file starts on the first edge's step, half of the way up.
  EXPECT_GT(std::fabs(flat[1]), 0.3f);
  pc::speaker_model(kind::small).process(flat);
  ASSERT_GT(small.size(), 30000u);
  ASSERT_GT(flat.size(), 30000u);
  for (std::size_t i = 2000; i < std::min(small.size(), flat.size()); ++i) {
    ASSERT_NEAR(small[i], flat[i], 1e-5f) << i;
  }
}

TEST_F(Render, AFileWithoutSoundGivesNoSamples) {
  builder quiet;
  quiet.header().marker(1);
  pause(quiet, 0.5).text("nothing").terminator();
  EXPECT_TRUE(rendered(quiet).empty());
}

TEST_F(Render, MalformedFilesRaiseTheReadersFailures) {
  struct Case {
    const char* what;
    builder file;
    const char* failure;
  };
  builder bad_header;
  bad_header.header(26, 0x0A, 0x01, 0x00, 0x00);
  tone(bad_header, 100).terminator();
  builder bad_block;
  tone(bad_block.header(), 4000).block(9, 3, {1, 2, 3});
  builder cut;
  tone(cut.header(), 4000).cut(1000);
  for (const Case& c : {Case{"check bytes", bad_header, "VOC_IO.DATA_ERROR"},
                        Case{"block type", bad_block, "CONSTRAINT_ERROR 13 9"},
                        Case{"cut short", cut, "VOC_IO.DATA_ERROR"}}) {
    SCOPED_TRACE(c.what);
    dos_.add_file("bad.voc", c.file.get());
    memory_output output;
    const auto raised = testing_support::failure_of(
        [&] { render::RENDER("bad.voc", {.speaker = kind::flat}, output); });
    EXPECT_EQ(testing_support::describe(raised), c.failure);
  }
  memory_output output;
  EXPECT_EQ(testing_support::describe(
                testing_support::failure_of([&] { render::RENDER("missing.voc", {}, output); })),
            "VOC_IO.NAME_ERROR");
}

TEST_F(Render, StopsAtTheSampleLimitBeforeWritingPastIt) {
  dos_.add_file("song.voc", plain_tune().get());
  for (std::uint64_t limit : {0u, 1000u, 30000u}) {
    SCOPED_TRACE(limit);
    memory_output output;
    EXPECT_THROW(render::RENDER("song.voc", {.sample_limit = limit}, output), render::too_long);
    EXPECT_LE(output.samples.size(), limit);
  }
  memory_output output;
  const std::uint64_t whole = render::RENDER("song.voc", {}, output);
  memory_output exactly;
  EXPECT_EQ(render::RENDER("song.voc", {.sample_limit = whole}, exactly), whole);
}

std::uint64_t least_samples_of(const builder& file) {
  const auto& bytes = file.get();
  return render::least_samples(
      [&bytes](std::uint64_t offset, std::span<std::uint8_t> into) {
        if (offset >= bytes.size()) return std::size_t{0};
        const std::size_t count = std::min<std::size_t>(into.size(), bytes.size() - offset);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), count, into.begin());
        return count;
      },
      bytes.size());
}

// The count from the headers is what the render gives, short of the decay
// after the last edge (and of what comes before the first), so that a file
// is refused before it is written only when it could not fit.
TEST_F(Render, TheBlockHeadersGiveTheFewestSamplesOfTheRender) {
  builder cut;
  tone(cut.header(), 48000);
  cut.cut(cut.size() - 10000);
  builder stopped;
  tone(stopped.header(), 8000).marker(0);
  tone(stopped, 8000).terminator();
  builder packed;
  packed.header().sound(131, 2, 9000).continuation(3000).terminator();
  builder framed;
  framed.header().marker(1);
  pause(framed, 2.0);
  tone(framed, 8000);
  pause(framed, 0.5).text("between");
  tone(framed, 4000, 600.0);
  pause(framed, 3.0).terminator();
  struct Case {
    const char* what;
    builder file;
    bool malformed;
  };
  const Case cases[] = {
      {"sounds and the silence between them", framed, false},
      {"packed sound and its continuation", packed, false},
      {"a piece cut short is not played", cut, true},
      {"the count stops where the reader would", stopped, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dos_.add_file("song.voc", c.file.get());
    memory_output output;
    std::uint64_t rendered_count = 0;
    if (c.malformed) {
      EXPECT_THROW(render::RENDER("song.voc", {}, output), runtime::failure);
      rendered_count = output.samples.size();
    } else {
      rendered_count = render::RENDER("song.voc", {}, output);
    }
    const std::uint64_t least = least_samples_of(c.file);
    ASSERT_GT(least, 0u);
    // A failure leaves the renderer's last batch unwritten.
    EXPECT_LE(least, rendered_count + (c.malformed ? 1024 : 0));
    // The decay after the last edge is at most half a second.
    EXPECT_GE(least + 24000, rendered_count);
  }
  builder not_voc;
  not_voc.raw({'R', 'I', 'F', 'F'});
  EXPECT_EQ(least_samples_of(not_voc), 0u);
}

}  // namespace
