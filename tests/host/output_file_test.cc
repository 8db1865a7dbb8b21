// The output file under scripted system-call faults: each failure gives its
// one line, leaves no temporary file and the old target as it was; an
// interrupted call is made again and the file is the same as without it.
#include "host/output_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/support/scripted_system_calls.h"

namespace {

using fake::system_call;

// open() is told this size before any of the body is written, while the header's bytes are handed
// over only at commit(); in the finished file they still come first.
constexpr std::size_t header_bytes = 44;

// A file that cannot be opened reads as an empty string, so a missing target shows up as a failed
// comparison.
std::string read_all(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class OutputFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it chose over the X's, so the pattern has to be a writable array and
    // is copied only after the call.
    char pattern[] = "/tmp/sonolist-output-file-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory_ = pattern;
    // More than one buffer of writes.
    body_.resize(200'000);
    // The i * 7 term alone repeats every 256 bytes; i / 251 shifts it, so that a piece written at
    // the wrong place is noticed. Byte 0 is 0, and byte 256 is 1792 + 1, which is 1 in eight bits.
    for (std::size_t i = 0; i < body_.size(); ++i) {
      body_[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    // The header runs down from 0xFF to 0xD4 while the body starts 0, 7, 14, so a header left out
    // or put elsewhere cannot pass for body.
    for (std::size_t i = 0; i < header_bytes; ++i) header_.push_back(static_cast<std::uint8_t>(~i));
    expected_.assign(header_.begin(), header_.end());
    expected_.append(body_.begin(), body_.end());
    std::ofstream(path("old.wav")) << "the file before";
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::string path(const std::string& name) const { return directory_ + "/" + name; }

  // The whole file written to `name` in pieces as the render hands them on;
  // empty when written, else the failure's line.
  std::string write(const std::string& name) {
    try {
      host::output_files files;
      // Both objects live inside the try block, so a failure destroys them before the handler
      // returns its line: by the time a caller looks at the directory, their cleanup is over.
      const auto target = files.open(path(name), header_bytes, std::nullopt);
      const std::span<const std::uint8_t> all(body_);
      // 200,000 bytes make 48 pieces of 4096 and a last one of 3392, which the min cuts to what is
      // left.
      for (std::size_t at = 0; at < all.size(); at += 4096) {
        target->write(all.subspan(at, std::min<std::size_t>(4096, all.size() - at)));
      }
      target->commit(header_);
      return {};
    } catch (const pc::output_error& failed) {
      return failed.what();
    }
  }

  // A directory is iterated in no fixed order; the set makes the names comparable, and a leftover
  // temporary file appears as an extra one.
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  std::string directory_;
  std::vector<std::uint8_t> body_, header_;
  std::string expected_;
};

TEST_F(OutputFile, AFailedCallGivesOneLineAndLeavesTheOldTarget) {
  const std::string folder = "cannot write a temporary file in " + directory_ + ": ";
  const std::string target = "cannot write " + path("old.wav") + ": ";
  struct Case {
    fake::scripted_step step;
    std::string message;
  };
  const Case cases[] = {
      {fake::fails(system_call::write, ENOSPC), folder + "No space left on device"},
      {fake::fails(system_call::write, EIO), folder + "Input/output error"},
      {fake::fails(system_call::pwrite, EIO), folder + "Input/output error"},
      {fake::fails(system_call::fsync, EIO), folder + "Input/output error"},
      {fake::fails(system_call::fchmod, EPERM), folder + "Operation not permitted"},
      {fake::fails(system_call::open_at, EDQUOT), folder + "Disk quota exceeded"},
      {fake::fails(system_call::open, EMFILE), folder + "Too many open files"},
      // The folder made read-only during the render, as its owner sees it.
      {fake::fails(system_call::link_at, EACCES), target + "Permission denied"},
      {fake::fails(system_call::rename_at, EACCES), target + "Permission denied"},
      {fake::fails(system_call::rename_at, EXDEV), target + "Invalid cross-device link"},
      {fake::fails(system_call::access_at, EACCES), target + "Permission denied"},
      {fake::fails(system_call::lstat, EACCES), target + "Permission denied"},
      {fake::fails(system_call::stat_at, EACCES), target + "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    fake::scripted_system_calls script({c.step});
    EXPECT_EQ(write("old.wav"), c.message);
    EXPECT_TRUE(script.used_up());
    EXPECT_EQ(listing(), (std::set<std::string>{"old.wav"}));
    EXPECT_EQ(read_all(path("old.wav")), "the file before");
  }
}

TEST_F(OutputFile, AnInterruptedCallIsMadeAgain) {
  std::filesystem::create_symlink("old.wav", path("link.wav"));
  for (const system_call call :
       {system_call::open, system_call::write, system_call::pwrite, system_call::fsync,
        system_call::fchmod, system_call::stat, system_call::lstat, system_call::readlink,
        system_call::statfs, system_call::open_at, system_call::stat_at, system_call::access_at,
        system_call::link_at, system_call::rename_at}) {
    SCOPED_TRACE(static_cast<int>(call));
    std::ofstream(path("old.wav")) << "the file before";
    fake::scripted_system_calls script({fake::fails(call, EINTR), fake::fails(call, EINTR)});
    EXPECT_EQ(write("link.wav"), "");
    EXPECT_TRUE(script.used_up());
    EXPECT_TRUE(read_all(path("old.wav")) == expected_);
    EXPECT_TRUE(std::filesystem::is_symlink(path("link.wav")));
    EXPECT_EQ(listing(), (std::set<std::string>{"old.wav", "link.wav"}));
  }
}

TEST_F(OutputFile, ATargetThatIsTheInputIsRefusedUntouched) {
  host::output_files files;
  const auto status = std::filesystem::status(path("old.wav"));
  ASSERT_TRUE(std::filesystem::exists(status));
  struct stat found {};
  ASSERT_EQ(::stat(path("old.wav").c_str(), &found), 0);
  // The input is known by device and inode, not by its name.
  const pc::file_identity input{.device = found.st_dev, .inode = found.st_ino};
  EXPECT_THROW(
      {
        try {
          files.open(path("old.wav"), header_bytes, input);
        } catch (const pc::output_error& failed) {
          EXPECT_EQ(std::string(failed.what()),
                    "cannot write " + path("old.wav") + ": it is the input file");
          // Thrown again after its text is checked, because EXPECT_THROW has to see the exception
          // leave the block.
          throw;
        }
      },
      pc::output_error);
  EXPECT_EQ(listing(), (std::set<std::string>{"old.wav"}));
  EXPECT_EQ(read_all(path("old.wav")), "the file before");
}

// Where the file system makes unnamed files the temporary file never shows in
// the folder; where it does not (the unnamed open refused), a named one does,
// until it is taken back.
TEST_F(OutputFile, AnAbandonedFileLeavesNothingBehind) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    fake::scripted_system_calls script(
        unnamed ? std::vector<fake::scripted_step>{}
                : std::vector{fake::fails(system_call::open_at, EOPNOTSUPP)});
    host::output_files files;
    auto target = files.open(path("new.wav"), header_bytes, std::nullopt);
    target->write(body_);
    EXPECT_TRUE(script.used_up());
    EXPECT_EQ(listing().size(), unnamed ? 1u : 2u);
    target->abandon();
    EXPECT_EQ(listing(), (std::set<std::string>{"old.wav"}));
    target.reset();
    EXPECT_EQ(listing(), (std::set<std::string>{"old.wav"}));
  }
}

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The target's folder is held open from the start: renamed while the file is
// written, it still gets the file, under its new name; made read-only, it gets
// nothing, and nothing is left in it.
TEST_F(OutputFile, TheFolderHeldOpenTakesTheFileOrNothing) {
  const std::string folder = path("folder"), moved = path("moved");
  const auto rename_folder = [&] { std::filesystem::rename(folder, moved); };
  const auto close_folder = [&] {
    std::filesystem::permissions(folder, std::filesystem::perms(0555));
  };
  // Where the temporary file gets a name: its link into the folder, or the
  // rename of the named one.
  const fake::scripted_step unnamed_off = fake::fails(system_call::open_at, EOPNOTSUPP);
  struct Case {
    std::string name;
    std::vector<fake::scripted_step> steps;
    std::string message;  // empty: written, in `moved`
  };
  std::vector<Case> cases = {
      {"renamed", {fake::after(rename_folder, system_call::link_at)}, ""},
      {"renamed, named", {unnamed_off, fake::after(rename_folder, system_call::rename_at)}, ""},
  };
  // The owner of a read-only folder can still write in it as root.
  cases.push_back({"read-only",
                   {::geteuid() == 0 ? fake::fails(system_call::link_at, EACCES)
                                     : fake::after(close_folder, system_call::link_at)},
                   "cannot write " + folder + "/old.wav: Permission denied"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directory(folder);
    std::ofstream(folder + "/old.wav") << "the file before";
    {
      fake::scripted_system_calls script(c.steps);
      EXPECT_EQ(write("folder/old.wav"), c.message);
      EXPECT_TRUE(script.used_up());
    }
    const std::string now = c.message.empty() ? moved : folder;
    EXPECT_EQ(listing(), (std::set<std::string>{"old.wav", std::filesystem::path(now).filename()}));
    EXPECT_EQ(names_in(now), (std::set<std::string>{"old.wav"}));
    if (c.message.empty()) {
      EXPECT_TRUE(read_all(now + "/old.wav") == expected_);
    } else {
      EXPECT_EQ(read_all(now + "/old.wav"), "the file before");
    }
    std::filesystem::permissions(now, std::filesystem::perms(0755));
    std::filesystem::remove_all(now);
  }
}

}  // namespace
