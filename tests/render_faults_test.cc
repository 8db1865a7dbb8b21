// sonolist-render's program side under scripted system-call faults: each
// failure gives its one line and exit 1, leaves no temporary file and the old
// target as it was; an interrupted call is made again and the file is the
// same as without it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "render/render_program.h"
#include "tests/support/scripted_system_calls.h"
#include "tests/support/voc_bytes.h"
#include "tests/support/voc_tones.h"

namespace {

using fake::system_call;

// A file that is missing or cannot be opened reads as an empty string, so a lost target shows up
// as a difference in content, not as an error.
std::string read_all(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class RenderFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the name it chose over the
    // six X's.
    char pattern[] = "/tmp/sonolist-render-faults-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory_ = pattern;
    voc_bytes::builder file;
    file.header();
    voc_tones::tone(file, 8000);
    voc_tones::pause(file, 0.2);
    voc_tones::tone(file, 8000, 660.0);
    const auto& bytes = file.terminator().get();
    std::ofstream(path("song.voc"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    std::ofstream(path("old.wav")) << "the file before";
    // This run has no script of faults, so its output is the reference for the interrupted runs.
    // The file is removed again so that the listings start from song.voc and old.wav alone.
    ASSERT_EQ(render({"song.voc", "expected.wav"}), 0) << error_;
    expected_ = read_all(path("expected.wav"));
    std::filesystem::remove(path("expected.wav"));
    ASSERT_GT(expected_.size(), 200'000u);  // more than one buffer of writes
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::string path(const std::string& name) const { return directory_ + "/" + name; }

  // The program in this process, its standard error caught in error_.
  int render(const std::vector<std::string>& names) {
    std::vector<std::string> words = {"sonolist-render"};
    for (const std::string& name : names) words.push_back(name == "-" ? name : path(name));
    // The pointers are taken once all the words are in place: a later push_back could move the
    // strings and leave the pointers dangling.
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    const std::string caught = path("stderr");
    // Descriptor 2 itself is redirected, so output is caught whichever way the program writes to
    // it. The saved copy puts the real standard error back before any expectation can print.
    const int saved = ::dup(STDERR_FILENO);
    const int into = ::open(caught.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(into, STDERR_FILENO);
    ::close(into);
    const int code = render_program::run(static_cast<int>(argv.size()), argv.data());
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    // Read and removed before returning, so that the capture file never appears in listing().
    error_ = read_all(caught);
    std::filesystem::remove(caught);
    return code;
  }

  // A set, because a directory gives its entries in no fixed order.
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  std::string directory_;
  std::string expected_;
  std::string error_;
};

TEST_F(RenderFaults, AFailedCallGivesOneLineAndLeavesTheOldTarget) {
  // The message tells the stage that failed: making, filling or finishing the temporary file names
  // the folder, while checking the target or renaming onto it names the target.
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
      {fake::fails(system_call::make_temporary, EDQUOT), folder + "Disk quota exceeded"},
      {fake::fails(system_call::rename, EACCES), target + "Permission denied"},
      {fake::fails(system_call::rename, EXDEV), target + "Invalid cross-device link"},
      {fake::fails(system_call::access, EACCES), target + "Permission denied"},
      {fake::fails(system_call::lstat, EACCES), target + "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Made anew for each case, after SetUp's own render, so the single failure meets the run under
    // test.
    fake::scripted_system_calls script({c.step});
    EXPECT_EQ(render({"song.voc", "old.wav"}), 1);
    EXPECT_TRUE(script.used_up());
    EXPECT_EQ(error_, "sonolist-render: " + c.message + "\n");
    EXPECT_EQ(listing(), (std::set<std::string>{"song.voc", "old.wav"}));
    EXPECT_EQ(read_all(path("old.wav")), "the file before");
  }
}

TEST_F(RenderFaults, AnInterruptedCallIsMadeAgain) {
  // The link's text is relative to its own folder, so it leads to old.wav beside it. Rendering to
  // a link gives the program a reason to call readlink, which is one of the calls listed below.
  std::filesystem::create_symlink("old.wav", path("link.wav"));
  for (const system_call call :
       {system_call::open, system_call::read, system_call::write, system_call::pread,
        system_call::pwrite, system_call::fsync, system_call::fchmod, system_call::rename,
        system_call::stat, system_call::lstat, system_call::readlink, system_call::access,
        system_call::make_temporary}) {
    SCOPED_TRACE(static_cast<int>(call));
    // Each pass replaces old.wav with the rendered file, so the old text is put back; otherwise a
    // pass that wrote nothing would still find the expected bytes.
    std::ofstream(path("old.wav")) << "the file before";
    // Two interruptions in a row, so a single retry is not enough: the call has to be repeated
    // until it gives something other than EINTR.
    fake::scripted_system_calls script({fake::fails(call, EINTR), fake::fails(call, EINTR)});
    EXPECT_EQ(render({"song.voc", "link.wav"}), 0) << error_;
    // Without this check, a listed call that the program never makes would pass unnoticed, as the
    // render succeeds either way.
    EXPECT_TRUE(script.used_up());
    EXPECT_EQ(error_, "");
    // Compared inside EXPECT_TRUE, so a mismatch does not print two files of more than 200,000
    // bytes.
    EXPECT_TRUE(read_all(path("old.wav")) == expected_);
    EXPECT_TRUE(std::filesystem::is_symlink(path("link.wav")));
    EXPECT_EQ(listing(), (std::set<std::string>{"song.voc", "old.wav", "link.wav"}));
  }
}

}  // namespace
