// A file's name in a one-line message: as given, or quoted as a shell reads it
// back when a control character would break the line.
#include <gtest/gtest.h>

#include <string>

#include "pc/render_output.h"

namespace {

TEST(ShownName, ControlCharactersAreEscapedInQuotesTheShellReadsBack) {
  struct Case {
    std::string name, shown;
  };
  const Case cases[] = {
      {"song.wav", "song.wav"},
      {"it's a song.wav", "it's a song.wav"},
      {"caf\xc3\xa9.wav", "caf\xc3\xa9.wav"},  // UTF-8 as it is
      {"a\nb.wav", "'a'$'\\n''b.wav'"},
      {"\ttab", "$'\\t''tab'"},
      {"end\r", "'end'$'\\r'"},
      {"two\n\nlines", "'two'$'\\n\\n''lines'"},
      {"it's\n", "'it'\\''s'$'\\n'"},
      {std::string("nul\0x", 5), "'nul'$'\\000''x'"},
      {"del\x7f", "'del'$'\\177'"},
      {"esc\x1b[0m", "'esc'$'\\033''[0m'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pc::shown_name(c.name), c.shown) << c.name;
  }
}

}  // namespace
