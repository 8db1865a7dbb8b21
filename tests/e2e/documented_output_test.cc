// The example output that README.md and the manual page show, against what
// the built binary prints for the same input. The examples are read from the
// documents themselves, so a change of the source's lines or of a report's
// wording that leaves the documents behind fails here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/no_audio_device.h"
#include "tests/support/source_lines.h"
#include "tests/support/voc_bytes.h"

namespace {

using testing_support::line_image;
using testing_support::source_line;
using lines = std::vector<std::string>;

const std::string source_dir = SONOLIST_SOURCE_DIR;

lines lines_of(const std::string& file) {
  std::ifstream in(source_dir + "/" + file);
  EXPECT_TRUE(in.good()) << file;
  lines found;
  for (std::string line; std::getline(in, line);) found.push_back(line);
  return found;
}

// The lines between each opening line and the next closing line. In a
// manual page a line that starts with a '.' is a request (.RS, .RE), not text.
std::vector<lines> blocks_between(const lines& document, const std::string& opening,
                                  const std::string& closing, bool roff = false) {
  std::vector<lines> blocks;
  bool inside = false;
  for (const std::string& line : document) {
    if (!inside && line == opening) {
      inside = true;
      blocks.emplace_back();
    } else if (inside && line == closing) {
      inside = false;
    } else if (inside && !(roff && line.starts_with("."))) {
      blocks.back().push_back(line);
    }
  }
  return blocks;
}

// The one block whose first line starts with `start`, or none (a test
// failure) when there is not exactly one.
lines the_block(const std::vector<lines>& blocks, const std::string& start,
                const std::string& where) {
  lines chosen;
  int count = 0;
  for (const lines& block : blocks) {
    if (!block.empty() && block.front().starts_with(start)) {
      chosen = block;
      ++count;
    }
  }
  EXPECT_EQ(count, 1) << where << ": example blocks that start with \"" << start << "\"";
  return count == 1 ? chosen : lines{};
}

// The text as the program writes it: every line ends in carriage return and
// line feed.
std::string as_printed(const lines& block) {
  std::string text;
  for (const std::string& line : block) text += line + "\r\n";
  return text;
}

// The text with its line ends shown and each long run of blanks (a text
// block's padding) as its count, for a failure message of a few lines.
std::string readable(const std::string& text) {
  std::string shown;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t blanks = std::min(text.find_first_not_of(' ', at), text.size()) - at;
    if (blanks > 16) {
      // Appended piece by piece: g++ 12 at -O3 warns falsely on a chain of +.
      shown += '[';
      shown += std::to_string(blanks);
      shown += " blanks]";
      at += blanks;
    } else if (text.compare(at, 2, "\r\n") == 0) {
      shown += "\\r\\n\n";
      at += 2;
    } else {
      shown += text[at++];
    }
  }
  return shown;
}

struct run_result {
  std::string output;
  int status = -1;
};

// Runs the binary in `directory` with `arguments`, standard input on
// /dev/null and no audio device, and collects its standard output.
run_result run(const std::string& directory, const lines& arguments) {
  testing_support::launch how = testing_support::with_callers_environment(
      {SONOLIST_BINARY},
      {{testing_support::audio_driver_variable, testing_support::no_audio_driver}});
  how.words.insert(how.words.end(), arguments.begin(), arguments.end());
  how.directory = directory;
  how.input = "/dev/null";
  how.output = testing_support::stream::pipe();
  testing_support::child_process program(how);
  run_result result;
  for (;;) {
    // Far longer than the demo lasts; a run still going then is stuck.
    pollfd waiting{.fd = program.pipe_end(), .events = POLLIN, .revents = 0};
    if (::poll(&waiting, 1, 60000) == 0) {
      ADD_FAILURE() << "stuck with output \"" << result.output << "\"";
      program.kill_now();
      break;
    }
    std::array<char, 4096> buffer{};
    const ssize_t got = ::read(program.pipe_end(), buffer.data(), buffer.size());
    if (got <= 0) break;
    result.output.append(buffer.data(), static_cast<std::size_t>(got));
  }
  result.status = program.wait();
  return result;
}

std::string called_from(int line, const std::string& name) {
  return "Called from line number" + line_image(line) + " In " + name + "\r\n";
}

// Where the documents show the failure report, and how to find the example
// in each.
struct documented_report {
  const char* name;
  const char* file;
  const char* opening;
  const char* closing;
  bool roff;
};

void PrintTo(const documented_report& place, std::ostream* out) {
  *out << place.file;
}

std::string document_name(const ::testing::TestParamInfo<documented_report>& document) {
  return document.param.name;
}

class DocumentedOutput : public ::testing::TestWithParam<documented_report> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/sonolist-docs-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::string directory_;
};

// The documents' example: a file whose header check fails (the minor version
// and the low check byte do not sum to the check value).
TEST_P(DocumentedOutput, FailureReportIsWhatTheBinaryPrints) {
  const documented_report& place = GetParam();
  const lines example =
      the_block(blocks_between(lines_of(place.file), place.opening, place.closing, place.roff),
                "** Unhandled", place.file);
  ASSERT_FALSE(example.empty());

  const voc_bytes::builder file =
      voc_bytes::builder().header(26, 0x0A, 0x01, 0x28, 0x11).terminator();
  {
    std::ofstream out(directory_ + "/song.voc", std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.get().data()),
              static_cast<std::streamsize>(file.size()));
  }
  const run_result printed = run(directory_, {"song.voc"});
  EXPECT_TRUE(WIFEXITED(printed.status) && WEXITSTATUS(printed.status) == 5) << printed.status;

  const std::string from_source =
      "** Unhandled User Exception - VOC_IO.DATA_ERROR\r\nOn Line Number" +
      line_image(
          source_line("voc/voc_io.cc", "void OPEN(", "header.VERSION_MINOR + header.CHECK_LOW")) +
      " In VOC_IO.OPEN\r\n" +
      called_from(source_line("driver/sonolist.cc", "void body()", "VOC_IO::OPEN("), "SONOLIST");
  EXPECT_EQ(printed.output, from_source);
  EXPECT_EQ(as_printed(example), printed.output)
      << place.file << " shows a failure report that the binary no longer prints; update it to:\n"
      << printed.output;
}

INSTANTIATE_TEST_SUITE_P(
    Documents, DocumentedOutput,
    ::testing::Values(documented_report{"Readme", "README.md", "```", "```", false},
                      documented_report{"ManualPage", "doc/sonolist.1", ".nf", ".fi", true}),
    document_name);

// The README's listing of the demo: a command line, then the output, in which
// a line that ends in "..." is a text block's line, its text followed by
// blanks up to the text field's 20000 characters.
TEST(DocumentedDemo, ListingIsWhatTheBinaryPrints) {
  const lines listing =
      the_block(blocks_between(lines_of("README.md"), "```", "```"), "$ sonolist ", "README.md");
  ASSERT_GE(listing.size(), 2u);

  std::istringstream command(listing.front().substr(std::string("$ sonolist ").size()));
  lines arguments;
  for (std::string word; command >> word;) arguments.push_back(word);
  lines expected(listing.begin() + 1, listing.end());
  for (std::string& line : expected) {
    if (!line.ends_with("...")) continue;
    line.erase(line.size() - 3);
    line.erase(line.find_last_not_of(' ') + 1);
    line.resize(20000, ' ');
  }

  const run_result printed = run(source_dir, arguments);
  EXPECT_TRUE(WIFEXITED(printed.status) && WEXITSTATUS(printed.status) == 0) << printed.status;
  EXPECT_TRUE(as_printed(expected) == printed.output)
      << "README.md shows a listing of " << listing.front()
      << " that the binary no longer prints:\n"
      << readable(as_printed(expected)) << "\nwhere the binary prints:\n"
      << readable(printed.output);
}

}  // namespace
