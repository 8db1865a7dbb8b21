/*
 * Checks how COMMAND_LINE splits the command tail of a DOS program prefix into words, with blanks
 * as the separator. One table of cases runs twice: over a fake DOS that is handed the tail
 * directly, and over the host services, which build the tail from an argument array. In both runs
 * the code under test reads whatever services are installed, so the tail must be set before it is
 * asked. The other tests cover the length byte, rereading on each call, and the range failure once
 * a scan reaches position 129.
 */
#include "console/command_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/host_dos.h"
#include "tests/support/failure_matchers.h"
#include "tests/support/fake_dos_fixture.h"
#include "tests/support/source_lines.h"

namespace {

using testing_support::describe;
using testing_support::failure_of;
using testing_support::source_line;

// `words` pairs a parameter number with the word expected for it. A number below 1 or above
// `count` expects an empty string, not a failure.
struct Case {
  const char* what;
  std::string tail;
  std::int16_t count;
  std::vector<std::pair<std::int16_t, std::string>> words;
};

// Appending rather than `" " + text`: g++ 12 at -O3 warns falsely on that.
std::string after_a_blank(const std::string& text) {
  std::string tail(" ");
  tail += text;
  return tail;
}

// Gives `count` one-letter words with single blanks between them, so the tail is 2 * count - 1
// characters long: 64 words take 127. The letters start again after z, so word 64, with i = 63, is
// 'a' + 11, an 'l'.
std::string single_letters(int count) {
  std::string tail;
  for (int i = 0; i < count; ++i) {
    if (i != 0) tail += ' ';
    tail += static_cast<char>('a' + i % 26);
  }
  return tail;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"empty tail", "", 0, {{1, ""}, {0, ""}, {-1, ""}}},
      {"one blank and a name", " Song.VOC", 1, {{1, "Song.VOC"}, {2, ""}}},
      {"leading and repeated blanks", "  a   b  ", 2, {{1, "a"}, {2, "b"}, {3, ""}}},
      {"tab inside a word", " a\tb", 1, {{1, "a\tb"}}},
      {"quotes kept", " \"my song.voc\"", 2, {{1, "\"my"}, {2, "song.voc\""}}},
      {"N of 0 and -1", " a b", 2, {{0, ""}, {-1, ""}, {2, "b"}, {INT16_MAX, ""}}},
      {"127 characters without a blank",
       std::string(127, 'x'),
       1,
       {{1, std::string(127, 'x')}, {2, ""}}},
      {"a blank and 126 characters",
       after_a_blank(std::string(126, 'x')),
       1,
       {{1, std::string(126, 'x')}}},
      {"64 words in 127 characters", single_letters(64), 64, {{64, "l"}, {65, ""}}},
      // DOS stores at most 127; the host stores 128 when the arguments need it.
      {"a blank and 64 words", after_a_blank(single_letters(64)), 64, {{1, "a"}, {64, "l"}}},
  };
  return table;
}

void check(const Case& c) {
  SCOPED_TRACE(c.what);
  EXPECT_EQ(COMMAND_LINE::PARAMETER_COUNT(), c.count);
  for (const auto& [N, word] : c.words) {
    SCOPED_TRACE(N);
    EXPECT_EQ(COMMAND_LINE::PARAMETER(N), word);
  }
}

class CommandLine : public testing_support::FakeDos {};

TEST_F(CommandLine, WordsOfAFakePrefix) {
  for (const Case& c : cases()) {
    dos_.set_command_tail(c.tail);
    check(c);
  }
}

// The host builds the tail as one blank and the arguments joined by single
// blanks, so a tail that starts with a blank comes from the argument after it.
TEST(CommandLineOnTheHost, WordsOfTheTailBuiltFromArguments) {
  host::dos_services host_dos;
  dos::install(host_dos);
  for (const Case& c : cases()) {
    // The host always puts a blank first, so it cannot produce the two tails that start with a
    // letter.
    if (!c.tail.empty() && c.tail.front() != ' ') continue;
    std::vector<const char*> argv = {"sonolist"};
    // Dropping one blank makes up for the one the host adds: "  a   b  " is passed as the single
    // argument " a   b  " and comes out whole. `argument` must stay alive while `argv` points into
    // it.
    const std::string argument = c.tail.empty() ? std::string() : c.tail.substr(1);
    if (!c.tail.empty()) argv.push_back(argument.c_str());
    host_dos.set_command_line(static_cast<int>(argv.size()), argv.data());
    check(c);
  }
}

TEST(CommandLineOnTheHost, ArgumentsAreJoinedBySingleBlanksAndEndedByReturn) {
  host::dos_services host_dos;
  const char* argv[] = {"sonolist", "a", "b c", ""};
  host_dos.set_command_line(4, argv);
  const auto& bytes = host_dos.prefix().bytes;
  // Three arguments give 2 + 4 + 1 characters, the empty one adding just its blank. The return at
  // 0x88 is stored but not counted.
  EXPECT_EQ(bytes[0x80], 7);
  EXPECT_EQ(std::string(bytes.begin() + 0x81, bytes.begin() + 0x89), " a b c \r");
  dos::install(host_dos);
  EXPECT_EQ(COMMAND_LINE::PARAMETER_COUNT(), 3);
  EXPECT_EQ(COMMAND_LINE::PARAMETER(2), "b");
}

TEST_F(CommandLine, TailIsReadAfreshOnEveryCall) {
  dos_.set_command_tail(" one");
  EXPECT_EQ(COMMAND_LINE::PARAMETER(1), "one");
  dos_.set_command_tail(" two three");
  EXPECT_EQ(COMMAND_LINE::PARAMETER_COUNT(), 2);
  EXPECT_EQ(COMMAND_LINE::PARAMETER(1), "two");
  // One prefix read for each of the three calls: no words are kept between calls.
  EXPECT_EQ(dos_.calls(fake::dos_function::read_prefix), 3);
}

// Only the counted characters are words: what lies after the length, the
// carriage return included, is never looked at.
TEST_F(CommandLine, CharactersBeyondTheLengthAreIgnored) {
  dos_.set_command_tail(" a b c");
  // Lowers the count from 6 to 3, which leaves " a ", so b and c are still in memory but no longer
  // words.
  dos_.writable_prefix().bytes[0x80] = 3;
  EXPECT_EQ(COMMAND_LINE::PARAMETER_COUNT(), 1);
  EXPECT_EQ(COMMAND_LINE::PARAMETER(2), "");
}

TEST_F(CommandLine, ScanReachingPosition129IsARangeFailure) {
  // The expected lines are looked up in the source text, so they follow edits there, but the
  // quoted fragments must still match the statements.
  const int inner_scan = source_line("console/command_line.cc", "void scan_words(",
                                     "while (P <= tail.length && !is_blank");
  const int outer_scan =
      source_line("console/command_line.cc", "void scan_words(", "if (is_blank(tail, P");
  // The inner scan fails while a word is still running at position 129. The outer scan fails when
  // the word has ended at 127 and blanks carry it on to 129.
  struct Length {
    const char* what;
    std::string tail;
    int line;
  } lengths[] = {
      {"129 characters", std::string(129, 'x'), inner_scan},
      {"blanks at 128 and 129", std::string(127, 'x') + "  ", outer_scan},
      {"300 characters", std::string(300, 'x'), inner_scan},
  };
  for (const Length& c : lengths) {
    SCOPED_TRACE(c.what);
    dos_.set_command_tail(c.tail);
    // Must stay directly above the call, because the recorded stack line is compared with it.
    const int call_line = __LINE__ + 1;
    const auto raised = failure_of([] { COMMAND_LINE::PARAMETER_COUNT(); });
    ASSERT_EQ(describe(raised), "CONSTRAINT_ERROR 1 129");
    EXPECT_EQ(raised->line(), c.line);
    ASSERT_EQ(raised->stack().size(), 1u);
    EXPECT_STREQ(raised->stack()[0].name, "COMMAND_LINE.PARAMETER_COUNT");
    EXPECT_EQ(raised->stack()[0].line, call_line);
  }
  // A word that ends before position 129 is still given.
  dos_.set_command_tail(after_a_blank(std::string("a").append(200, ' ')));
  EXPECT_EQ(COMMAND_LINE::PARAMETER(1), "a");
  // Finding that there is no second word means walking the blanks up to position 129, which the
  // search for the first word never does.
  EXPECT_EQ(describe(failure_of([] { COMMAND_LINE::PARAMETER(2); })), "CONSTRAINT_ERROR 1 129");
}

TEST(CommandLineOnTheHost, TailOver128CharactersIsNeverCut) {
  host::dos_services host_dos;
  const std::string long_name(300, 'n');
  const char* argv[] = {"sonolist", long_name.c_str()};
  host_dos.set_command_line(2, argv);
  // The blank and the name make 301 characters, more than a length byte can hold, so 255 is
  // stored. That is still past 128, so the scan fails instead of giving a shortened name.
  EXPECT_EQ(host_dos.prefix().bytes[0x80], 255);
  dos::install(host_dos);
  EXPECT_EQ(describe(failure_of([] { COMMAND_LINE::PARAMETER_COUNT(); })),
            "CONSTRAINT_ERROR 1 129");
}

}  // namespace
