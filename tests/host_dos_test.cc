/*
 * Runs the DOS file services against real files in a temporary directory and checks the reply of
 * each kind of call. A failure sets carry and puts a DOS error code in ax; a success clears carry
 * and leaves a handle, a byte count or a file position there. The fixture gives every test its own
 * services object and directory, so no file or handle passes from one test to the next. Two tests
 * hand in descriptors they opened with system calls, which works only while a handle is the
 * descriptor's number.
 */
#include "platform/host/host_dos.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

class HostDos : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and is copied
    // only after the call.
    char pattern[] = "/tmp/sonolist-host-dos-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override {
    const std::string command = "rm -rf '" + directory_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }

  std::string path(const std::string& name) const { return directory_ + "/" + name; }

  std::string make_file(const std::string& name, const std::string& content) const {
    // The stream is a temporary: it closes at the end of the statement, so the content is on file
    // before the path is returned.
    std::ofstream(path(name), std::ios::binary) << content;
    return path(name);
  }

  host::dos_services dos_;
  std::string directory_;
};

TEST_F(HostDos, OpenAnswersWithDosErrorCodes) {
  const std::string regular = make_file("song.voc", "abc");
  // Uses a regular file as a directory, which must give the same code 3 as a missing directory.
  const std::string not_a_directory = regular + "/inner.voc";
  struct Case {
    std::string name;
    bool carry;
    // 2 is file not found, 3 path not found, 5 access denied; not compared when carry is clear.
    std::uint16_t code;
  } cases[] = {
      {path("nosuch.voc"), true, 2}, {path("nodir/song.voc"), true, 3},
      {not_a_directory, true, 3},    {directory_, true, 5},
      {regular, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const dos::reply answer = dos_.open_file(c.name.c_str(), 0);
    EXPECT_EQ(answer.carry, c.carry);
    if (c.carry) {
      EXPECT_EQ(answer.ax, c.code);
    } else {
      EXPECT_FALSE(dos_.close_file(answer.ax).carry);
    }
  }
}

TEST_F(HostDos, FileWithoutReadPermissionIsAccessDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const std::string locked = make_file("locked.voc", "abc");
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  const dos::reply answer = dos_.open_file(locked.c_str(), 0);
  EXPECT_TRUE(answer.carry);
  EXPECT_EQ(answer.ax, 5);
}

TEST_F(HostDos, ReadsToTheEndAndRefusesWritesOnAReadHandle) {
  const std::string name = make_file("song.voc", "abcde");
  const dos::reply opened = dos_.open_file(name.c_str(), 0);
  ASSERT_FALSE(opened.carry);
  std::array<char, 8> buffer{};
  EXPECT_EQ(dos_.read_file(opened.ax, buffer.data(), 3).ax, 3);
  // The read left the position at 3, so 100 further on is 103.
  const dos::reply moved = dos_.move_file_pointer(opened.ax, dos::origin::current, 100);
  EXPECT_FALSE(moved.carry);
  EXPECT_EQ(moved.ax, 103);  // past the end is allowed
  EXPECT_EQ(dos_.read_file(opened.ax, buffer.data(), 8).ax, 0);
  const dos::reply written = dos_.write_file(opened.ax, "x", 1);
  EXPECT_TRUE(written.carry);
  EXPECT_EQ(written.ax, 5);
  EXPECT_FALSE(dos_.close_file(opened.ax).carry);
  // The handle must stay unused for this to give 6, invalid handle: a file opened in between could
  // get the same number, so the check of the content comes last.
  const dos::reply again = dos_.close_file(opened.ax);
  EXPECT_TRUE(again.carry);
  EXPECT_EQ(again.ax, 6);
  EXPECT_EQ(dos_.read_file(opened.ax, buffer.data(), 1).ax, 6);

  std::ifstream unchanged(name, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(unchanged)), {});
  EXPECT_EQ(content, "abcde");
}

TEST_F(HostDos, FullDiskIsAShortCountNotAFailure) {
  // This device opens normally but fails every write for lack of space.
  const int descriptor = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  const dos::reply written = dos_.write_file(static_cast<std::uint16_t>(descriptor), "abcd", 4);
  EXPECT_FALSE(written.carry);
  EXPECT_EQ(written.ax, 0);
  ::close(descriptor);
}

TEST_F(HostDos, MovingOnAPipeIsInvalidFunction) {
  std::array<int, 2> ends{};
  ASSERT_EQ(::pipe(ends.data()), 0);
  // A pipe has no position to move.
  const dos::reply moved =
      dos_.move_file_pointer(static_cast<std::uint16_t>(ends[0]), dos::origin::current, 1);
  EXPECT_TRUE(moved.carry);
  EXPECT_EQ(moved.ax, 1);
  ::close(ends[0]);
  ::close(ends[1]);
}

TEST_F(HostDos, CreateTruncatesAndWrites) {
  // Longer than what is written next: without truncation the file would read "new content".
  const std::string name = make_file("out.voc", "old content");
  const dos::reply created = dos_.create_file(name.c_str(), 0);
  ASSERT_FALSE(created.carry);
  EXPECT_EQ(dos_.write_file(created.ax, "new", 3).ax, 3);
  EXPECT_FALSE(dos_.close_file(created.ax).carry);
  std::ifstream written(name, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(written)), {});
  EXPECT_EQ(content, "new");

  const dos::reply into_directory = dos_.create_file(directory_.c_str(), 0);
  EXPECT_TRUE(into_directory.carry);
  EXPECT_EQ(into_directory.ax, 5);
  const dos::reply no_directory = dos_.create_file(path("nodir/out.voc").c_str(), 0);
  EXPECT_TRUE(no_directory.carry);
  EXPECT_EQ(no_directory.ax, 3);
}

TEST_F(HostDos, MovesFromTheStartAndFromTheEnd) {
  const std::string name = make_file("song.voc", "abcde");
  const dos::reply opened = dos_.open_file(name.c_str(), 0);
  ASSERT_FALSE(opened.carry);
  // Moving 0 from the end gives the file's size, low word in ax and high word in dx.
  const dos::reply end = dos_.move_file_pointer(opened.ax, dos::origin::end, 0);
  EXPECT_FALSE(end.carry);
  EXPECT_EQ(end.ax, 5);
  EXPECT_EQ(end.dx, 0);
  const dos::reply start = dos_.move_file_pointer(opened.ax, dos::origin::start, 2);
  EXPECT_FALSE(start.carry);
  EXPECT_EQ(start.ax, 2);
  char byte = 0;
  // Offset 2 in "abcde" is 'c', so the read shows that the move took effect.
  EXPECT_EQ(dos_.read_file(opened.ax, &byte, 1).ax, 1);
  EXPECT_EQ(byte, 'c');
  EXPECT_FALSE(dos_.close_file(opened.ax).carry);
}

}  // namespace
