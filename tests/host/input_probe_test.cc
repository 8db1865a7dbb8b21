// What the probe tells of the input before the reader opens it: the system's
// reason when it cannot be read, its identity, and for a regular file its
// bytes at any offset, each interrupted call made again.
#include "host/input_probe.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/scripted_system_calls.h"

namespace {

using fake::system_call;

class InputProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/sonolist-input-probe-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory_ = pattern;
    bytes_.resize(150'000);  // more than one window
    for (std::size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = static_cast<char>(i * 13 + i / 7);
    std::ofstream(path("song.voc"), std::ios::binary)
        .write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }
  std::string path(const std::string& name) const { return directory_ + "/" + name; }

  std::string directory_;
  std::vector<char> bytes_;
};

TEST_F(InputProbe, AFileThatCannotBeReadGivesTheSystemsReason) {
  std::filesystem::create_directory(path("folder"));
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  struct Case {
    std::string name;
    bool missing;
    std::string error;
    bool regular;
  };
  const Case cases[] = {
      {"none.voc", true, "No such file or directory", false},
      {"folder", false, "Is a directory", false},
      {"fifo", false, "", false},  // not opened: its writer would take the probe for its reader
      {"song.voc", false, "", true},
  };
  host::input_probe probe;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pc::input_facts facts = probe.look(path(c.name));
    EXPECT_EQ(facts.missing, c.missing);
    EXPECT_EQ(facts.error, c.error);
    EXPECT_EQ(facts.regular, c.regular);
  }
  fake::scripted_system_calls script({fake::fails(system_call::open, EACCES)});
  const pc::input_facts facts = probe.look(path("song.voc"));
  EXPECT_TRUE(script.used_up());
  EXPECT_EQ(facts.error, "Permission denied");
  EXPECT_FALSE(facts.regular);
}

TEST_F(InputProbe, ReadsAnyStretchOfARegularFileAgainAfterAnInterruption) {
  struct stat status {};
  ASSERT_EQ(::stat(path("song.voc").c_str(), &status), 0);
  host::input_probe probe;
  fake::scripted_system_calls script(
      {fake::fails(system_call::stat, EINTR), fake::fails(system_call::open, EINTR),
       fake::fails(system_call::pread, EINTR), fake::fails(system_call::pread, EINTR)});
  const pc::input_facts facts = probe.look(path("song.voc"));
  ASSERT_TRUE(facts.regular);
  EXPECT_EQ(facts.size, bytes_.size());
  EXPECT_EQ(facts.identity, (pc::file_identity{.device = status.st_dev, .inode = status.st_ino}));
  // Across a window's edge, back before it, and past the end.
  for (const std::uint64_t offset : {0ul, 65'530ul, 10ul, 149'990ul}) {
    SCOPED_TRACE(offset);
    std::vector<std::uint8_t> into(20);
    const std::size_t filled = probe.read_at(offset, into);
    EXPECT_EQ(filled, std::min<std::uint64_t>(20, bytes_.size() - offset));
    for (std::size_t i = 0; i < filled; ++i) {
      EXPECT_EQ(into[i], static_cast<std::uint8_t>(bytes_[offset + i]));
    }
  }
  EXPECT_TRUE(script.used_up());
  probe.close();
  std::vector<std::uint8_t> into(4);
  EXPECT_EQ(probe.read_at(0, into), 0u);
}

}  // namespace
