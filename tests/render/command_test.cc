// sonolist-render's command line and the choice of the speaker model.
#include "render/command.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using kind = pc::speaker_model::kind;

// Options may stand before, between or after the file names, and take their value after an equals
// sign or as the next word. A lone "-" passes through as the output name, and after "--" even a
// word that starts with dashes is a file name.
TEST(RenderCommand, ParsesTheCommandLine) {
  using render::action;
  // Members a row leaves out are still compared, at their defaults. So the --help row, which names
  // two files, also checks that input and output come back empty, as do the usage errors.
  struct Case {
    std::vector<std::string_view> words;
    action what;
    std::string input = "", output = "";
    // Empty means that no --speaker was given, which is not the same as small: choose_speaker
    // turns to the environment only when it is empty.
    std::optional<kind> speaker = std::nullopt;
    std::string error = "";
    // Last, so that only the s16 row has to spell out the members before it.
    render::encoding format = render::encoding::f32;
  };
  const Case cases[] = {
      {{"a.voc", "b.wav"}, action::render, "a.voc", "b.wav"},
      {{"--speaker=flat", "a.voc", "-"}, action::render, "a.voc", "-", kind::flat},
      {{"a.voc", "--speaker", "small", "b.wav"}, action::render, "a.voc", "b.wav", kind::small},
      {{"--", "--odd.voc", "b.wav"}, action::render, "--odd.voc", "b.wav"},
      {{"a.voc", "b.wav", "--help"}, action::help},
      {{"--version"}, action::version},
      {{"--format=s16", "a.voc", "b.wav"},
       action::render,
       "a.voc",
       "b.wav",
       {},
       "",
       render::encoding::s16},
      {{"a.voc", "--format", "f32", "b.wav"}, action::render, "a.voc", "b.wav"},
      {{"--format=s24", "a", "b"},
       action::usage_error,
       "",
       "",
       {},
       "--format must be f32 or s16, not 's24'"},
      {{"a", "b", "--format"},
       action::usage_error,
       "",
       "",
       {},
       "--format needs a value: f32 or s16"},
      {{}, action::usage_error, "", "", {}, "a VOC file and an output file are needed"},
      {{"a.voc"}, action::usage_error, "", "", {}, "a VOC file and an output file are needed"},
      {{"a", "b", "c"},
       action::usage_error,
       "",
       "",
       {},
       "too many arguments: a VOC file and an output file"},
      {{"-x", "a", "b"}, action::usage_error, "", "", {}, "unknown option '-x'"},
      {{"--speaker=big", "a", "b"},
       action::usage_error,
       "",
       "",
       {},
       "--speaker must be small or flat, not 'big'"},
      {{"a", "b", "--speaker"},
       action::usage_error,
       "",
       "",
       {},
       "--speaker needs a value: small or flat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    const render::request got = render::parse(c.words);
    EXPECT_EQ(got.what, c.what);
    EXPECT_EQ(got.input, c.input);
    EXPECT_EQ(got.output, c.output);
    EXPECT_EQ(got.speaker, c.speaker);
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.format, c.format);
  }
}

TEST(RenderCommand, ChoosesTheSpeakerFromTheOptionThenTheEnvironment) {
  struct Case {
    std::optional<kind> option;
    // Null stands for an unset variable and gives no warning; an empty string counts as set, and
    // warns as any other unknown name does.
    const char* environment;
    kind chosen;
    std::string warning;
  };
  // An option settles the choice before the environment is judged, so flat with "loud" gives no
  // warning.
  const Case cases[] = {
      {{}, nullptr, kind::small, ""},
      {{}, "flat", kind::flat, ""},
      {{}, "small", kind::small, ""},
      {{}, "loud", kind::small, "SONOLIST_SPEAKER=loud is not small or flat; using small"},
      {{}, "", kind::small, "SONOLIST_SPEAKER= is not small or flat; using small"},
      {kind::small, "flat", kind::small, ""},
      {kind::flat, "loud", kind::flat, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment == nullptr ? "(unset)" : c.environment);
    // Starts non-empty, so the rows that expect no warning show that the call clears the old text.
    std::string warning = "stale";
    EXPECT_EQ(render::choose_speaker(c.option, c.environment, warning), c.chosen);
    EXPECT_EQ(warning, c.warning);
  }
}

}  // namespace
