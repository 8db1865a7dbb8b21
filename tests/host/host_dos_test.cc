#include "host/host_dos.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/scripted_system_calls.h"

namespace {

using fake::fails;
using fake::moves_at_most;
using fake::system_call;

class HostDos : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/sonolist-host-dos-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override {
    std::error_code failed;
    std::filesystem::remove_all(directory_, failed);
    EXPECT_FALSE(failed) << failed.message();
  }

  std::string path(const std::string& name) const { return directory_ + "/" + name; }

  std::string make_file(const std::string& name, const std::string& content) const {
    std::ofstream(path(name), std::ios::binary) << content;
    return path(name);
  }

  std::string content_of(const std::string& name) const {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  host::dos_services dos_;
  std::string directory_;
};

TEST_F(HostDos, OpenAnswersWithDosErrorCodes) {
  const std::string regular = make_file("song.voc", "abc");
  const std::string not_a_directory = regular + "/inner.voc";
  struct Case {
    std::string name;
    bool carry;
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

// Failures a real file system gives only with effort, each scripted once.
TEST_F(HostDos, OpenAndCreateAnswerScriptedFailures) {
  const std::string song = make_file("song.voc", "abc");
  const std::string no_parent = path("nodir/song.voc");
  enum class service { open, create };
  struct Case {
    const char* what;
    service call;
    std::string name;
    std::vector<fake::scripted_step> script;
    bool carry;
    std::uint16_t code;
  } cases[] = {
      {"open interrupted, then opened",
       service::open,
       song,
       {fails(system_call::open, EINTR)},
       false,
       0},
      {"create interrupted twice, then created",
       service::create,
       path("new.voc"),
       {fails(system_call::open, EINTR), fails(system_call::open, EINTR)},
       false,
       0},
      {"no such file in a directory that exists",
       service::open,
       song,
       {fails(system_call::open, ENOENT)},
       true,
       2},
      {"no such file, nor its directory",
       service::open,
       no_parent,
       {fails(system_call::open, ENOENT)},
       true,
       3},
      {"create where the directory is missing",
       service::create,
       no_parent,
       {fails(system_call::open, ENOENT)},
       true,
       3},
      {"a path through a file", service::open, song, {fails(system_call::open, ENOTDIR)}, true, 3},
      {"a name too long", service::open, song, {fails(system_call::open, ENAMETOOLONG)}, true, 3},
      {"a loop of links", service::create, song, {fails(system_call::open, ELOOP)}, true, 3},
      {"no descriptor left", service::open, song, {fails(system_call::open, EMFILE)}, true, 4},
      {"the system's file table full",
       service::create,
       song,
       {fails(system_call::open, ENFILE)},
       true,
       4},
      {"no permission", service::open, song, {fails(system_call::open, EACCES)}, true, 5},
      {"not permitted", service::create, song, {fails(system_call::open, EPERM)}, true, 5},
      {"a read-only file system",
       service::create,
       song,
       {fails(system_call::open, EROFS)},
       true,
       5},
      {"open of a directory for writing",
       service::open,
       song,
       {fails(system_call::open, EISDIR)},
       true,
       5},
      {"create over a directory",
       service::create,
       song,
       {fails(system_call::open, EISDIR)},
       true,
       5},
      {"an input/output error", service::open, song, {fails(system_call::open, EIO)}, true, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dos::reply answer;
    {
      const fake::scripted_system_calls script(c.script);
      answer = c.call == service::open ? dos_.open_file(c.name.c_str(), 0)
                                       : dos_.create_file(c.name.c_str(), 0);
      EXPECT_TRUE(script.used_up());
    }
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
  const dos::reply moved = dos_.move_file_pointer(opened.ax, dos::origin::current, 100);
  EXPECT_FALSE(moved.carry);
  EXPECT_EQ(moved.ax, 103);  // past the end is allowed
  EXPECT_EQ(dos_.read_file(opened.ax, buffer.data(), 8).ax, 0);
  const dos::reply written = dos_.write_file(opened.ax, "x", 1);
  EXPECT_TRUE(written.carry);
  EXPECT_EQ(written.ax, 5);
  EXPECT_FALSE(dos_.close_file(opened.ax).carry);
  const dos::reply again = dos_.close_file(opened.ax);
  EXPECT_TRUE(again.carry);
  EXPECT_EQ(again.ax, 6);
  EXPECT_EQ(dos_.read_file(opened.ax, buffer.data(), 1).ax, 6);

  std::ifstream unchanged(name, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(unchanged)), {});
  EXPECT_EQ(content, "abcde");
}

TEST_F(HostDos, FullDiskIsAShortCountNotAFailure) {
  const int descriptor = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  const dos::reply written = dos_.write_file(static_cast<std::uint16_t>(descriptor), "abcd", 4);
  EXPECT_FALSE(written.carry);
  EXPECT_EQ(written.ax, 0);
  ::close(descriptor);
}

// The byte counts and failures that a disk, a pipe or a signal can give a
// transfer, scripted on a file opened before the script starts.
TEST_F(HostDos, ReadAnswersScriptedCalls) {
  const std::string song = make_file("song.voc", "abcde");
  struct Case {
    const char* what;
    std::vector<fake::scripted_step> script;
    bool carry;
    std::uint16_t ax;  // the count read or the error code
  } cases[] = {
      {"interrupted once", {fails(system_call::read, EINTR)}, false, 5},
      {"in pieces of one and two",
       {moves_at_most(system_call::read, 1), moves_at_most(system_call::read, 2)},
       false,
       5},
      {"interrupted between pieces",
       {moves_at_most(system_call::read, 2), fails(system_call::read, EINTR),
        moves_at_most(system_call::read, 1)},
       false,
       5},
      {"from a directory", {fails(system_call::read, EISDIR)}, true, 5},
      {"on a bad handle", {fails(system_call::read, EBADF)}, true, 6},
      {"an input/output error", {fails(system_call::read, EIO)}, true, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const dos::reply opened = dos_.open_file(song.c_str(), 0);
    ASSERT_FALSE(opened.carry);
    std::array<char, 8> buffer{};
    dos::reply answer;
    {
      const fake::scripted_system_calls script(c.script);
      answer = dos_.read_file(opened.ax, buffer.data(), 5);
      EXPECT_TRUE(script.used_up());
    }
    EXPECT_EQ(answer.carry, c.carry);
    EXPECT_EQ(answer.ax, c.ax);
    if (!c.carry) {
      EXPECT_EQ(std::string(buffer.data()), "abcde");
    }
    EXPECT_FALSE(dos_.close_file(opened.ax).carry);
  }
}

TEST_F(HostDos, WriteAnswersScriptedCalls) {
  const std::string song = make_file("song.voc", "abcde");
  const std::string out = path("out.voc");
  struct Case {
    const char* what;
    bool read_only_handle;  // song.voc opened for reading; else out.voc created
    std::vector<fake::scripted_step> script;
    bool carry;
    std::uint16_t ax;  // the count written or the error code
    std::string file;  // what the file holds afterwards
  } cases[] = {
      {"interrupted once", false, {fails(system_call::write, EINTR)}, false, 4, "abcd"},
      {"in pieces of one and two",
       false,
       {moves_at_most(system_call::write, 1), moves_at_most(system_call::write, 2)},
       false,
       4,
       "abcd"},
      {"interrupted between pieces",
       false,
       {moves_at_most(system_call::write, 1), fails(system_call::write, EINTR)},
       false,
       4,
       "abcd"},
      {"the disk full at once", false, {fails(system_call::write, ENOSPC)}, false, 0, ""},
      {"the disk full after a piece",
       false,
       {moves_at_most(system_call::write, 3), fails(system_call::write, ENOSPC)},
       false,
       3,
       "abc"},
      {"the quota reached after a piece",
       false,
       {moves_at_most(system_call::write, 2), fails(system_call::write, EDQUOT)},
       false,
       2,
       "ab"},
      {"the file at its largest", false, {fails(system_call::write, EFBIG)}, false, 0, ""},
      {"on a bad handle", false, {fails(system_call::write, EBADF)}, true, 6, ""},
      {"on a handle opened for reading",
       true,
       {fails(system_call::write, EBADF)},
       true,
       5,
       "abcde"},
      {"an input/output error", false, {fails(system_call::write, EIO)}, true, 31, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const dos::reply opened =
        c.read_only_handle ? dos_.open_file(song.c_str(), 0) : dos_.create_file(out.c_str(), 0);
    ASSERT_FALSE(opened.carry);
    dos::reply answer;
    {
      const fake::scripted_system_calls script(c.script);
      answer = dos_.write_file(opened.ax, "abcd", 4);
      EXPECT_TRUE(script.used_up());
    }
    EXPECT_EQ(answer.carry, c.carry);
    EXPECT_EQ(answer.ax, c.ax);
    EXPECT_FALSE(dos_.close_file(opened.ax).carry);
    EXPECT_EQ(content_of(c.read_only_handle ? song : out), c.file);
  }
}

TEST_F(HostDos, MoveAnswersScriptedFailures) {
  const std::string song = make_file("song.voc", "abcde");
  struct Case {
    const char* what;
    int error_number;
    std::uint16_t code;
  } cases[] = {
      {"not a file", ESPIPE, 1},
      {"a bad handle", EBADF, 6},
      {"a position out of range", EOVERFLOW, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const dos::reply opened = dos_.open_file(song.c_str(), 0);
    ASSERT_FALSE(opened.carry);
    dos::reply answer;
    {
      const fake::scripted_system_calls script({fails(system_call::lseek, c.error_number)});
      answer = dos_.move_file_pointer(opened.ax, dos::origin::start, 2);
      EXPECT_TRUE(script.used_up());
    }
    EXPECT_TRUE(answer.carry);
    EXPECT_EQ(answer.ax, c.code);
    EXPECT_FALSE(dos_.close_file(opened.ax).carry);
  }
}

TEST_F(HostDos, MovingOnAPipeIsInvalidFunction) {
  std::array<int, 2> ends{};
  ASSERT_EQ(::pipe(ends.data()), 0);
  const dos::reply moved =
      dos_.move_file_pointer(static_cast<std::uint16_t>(ends[0]), dos::origin::current, 1);
  EXPECT_TRUE(moved.carry);
  EXPECT_EQ(moved.ax, 1);
  ::close(ends[0]);
  ::close(ends[1]);
}

TEST_F(HostDos, CreateTruncatesAndWrites) {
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
  const dos::reply end = dos_.move_file_pointer(opened.ax, dos::origin::end, 0);
  EXPECT_FALSE(end.carry);
  EXPECT_EQ(end.ax, 5);
  EXPECT_EQ(end.dx, 0);
  const dos::reply start = dos_.move_file_pointer(opened.ax, dos::origin::start, 2);
  EXPECT_FALSE(start.carry);
  EXPECT_EQ(start.ax, 2);
  char byte = 0;
  EXPECT_EQ(dos_.read_file(opened.ax, &byte, 1).ax, 1);
  EXPECT_EQ(byte, 'c');
  EXPECT_FALSE(dos_.close_file(opened.ax).carry);
}

// The descriptors of one input-status case; all are closed afterwards.
struct descriptors {
  std::vector<int> open;
  int keep(int descriptor) {
    open.push_back(descriptor);
    return descriptor;
  }
  ~descriptors() {
    for (const int descriptor : open) ::close(descriptor);
  }
};

// A pseudo-terminal whose slave end is in non-canonical mode, as the run
// keeps standard input; `typed` goes in at the master end and is waited for,
// since the terminal hands it on asynchronously.
int terminal(descriptors& held, const std::string& typed, bool canonical = false) {
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return -1;
  held.keep(master);
  termios settings{};
  ::tcgetattr(slave, &settings);
  if (!canonical) settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  ::tcsetattr(slave, TCSANOW, &settings);
  if (!typed.empty()) {
    if (::write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
      return -1;
    pollfd arrived{.fd = slave, .events = POLLIN, .revents = 0};
    if (!canonical) ::poll(&arrived, 1, 2000);
  }
  return held.keep(slave);
}

int pipe_reader(descriptors& held, const std::string& content, bool close_writer) {
  std::array<int, 2> ends{};
  if (::pipe(ends.data()) != 0) return -1;
  if (!content.empty() && ::write(ends[1], content.data(), content.size()) < 0) return -1;
  if (close_writer) {
    ::close(ends[1]);
  } else {
    held.keep(ends[1]);
  }
  return held.keep(ends[0]);
}

TEST_F(HostDos, InputStatusByKindOfDescriptor) {
  const std::string three = make_file("three", "abc");
  const std::string empty = make_file("empty", "");
  struct Case {
    const char* what;
    std::function<int(descriptors&)> make;
    bool ready;
  } cases[] = {
      {"regular file with bytes",
       [&](descriptors& d) { return d.keep(::open(three.c_str(), O_RDONLY)); }, true},
      {"regular file at its end",
       [&](descriptors& d) {
         const int descriptor = d.keep(::open(three.c_str(), O_RDONLY));
         ::lseek(descriptor, 0, SEEK_END);
         return descriptor;
       },
       false},
      {"empty regular file",
       [&](descriptors& d) { return d.keep(::open(empty.c_str(), O_RDONLY)); }, false},
      {"pipe holding bytes", [](descriptors& d) { return pipe_reader(d, "k", false); }, true},
      {"empty pipe", [](descriptors& d) { return pipe_reader(d, "", false); }, false},
      {"pipe at its end", [](descriptors& d) { return pipe_reader(d, "", true); }, false},
      {"closed pipe with bytes left", [](descriptors& d) { return pipe_reader(d, "k", true); },
       true},
      {"socket holding bytes",
       [](descriptors& d) {
         std::array<int, 2> ends{};
         ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends.data());
         d.keep(ends[1]);
         if (::write(ends[1], "k", 1) != 1) return -1;
         return d.keep(ends[0]);
       },
       true},
      {"empty socket",
       [](descriptors& d) {
         std::array<int, 2> ends{};
         ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends.data());
         d.keep(ends[1]);
         return d.keep(ends[0]);
       },
       false},
      {"/dev/null", [](descriptors& d) { return d.keep(::open("/dev/null", O_RDONLY)); }, false},
      {"/dev/zero", [](descriptors& d) { return d.keep(::open("/dev/zero", O_RDONLY)); }, false},
      {"closed descriptor",
       [](descriptors&) {
         const int descriptor = ::open("/dev/null", O_RDONLY);
         ::close(descriptor);
         return descriptor;
       },
       false},
      {"terminal, nothing typed", [](descriptors& d) { return terminal(d, ""); }, false},
      {"terminal, a key waits", [](descriptors& d) { return terminal(d, "k"); }, true},
      {"terminal, a function key's bytes wait",
       [](descriptors& d) { return terminal(d, "\x1b[A"); }, true},
      // Why the run takes the terminal out of canonical mode: a key without
      // a line end is not yet input there.
      {"canonical terminal, no line end", [](descriptors& d) { return terminal(d, "k", true); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    descriptors held;
    const int descriptor = c.make(held);
    ASSERT_GE(descriptor, 0);
    // Asked twice: the status reads nothing, so the answer stays.
    for (int ask = 0; ask < 2; ++ask) {
      const dos::reply answer = dos_.handle_input_status(static_cast<std::uint16_t>(descriptor));
      EXPECT_FALSE(answer.carry);
      EXPECT_EQ(answer.ax, c.ready ? 0xFF : 0x00);
    }
  }
}

// Input status never fails, whatever a call under it answers.
TEST_F(HostDos, InputStatusUnderScriptedFailures) {
  const std::string three = make_file("three", "abc");
  struct Case {
    const char* what;
    std::function<int(descriptors&)> make;
    std::vector<fake::scripted_step> script;
    bool ready;
  } cases[] = {
      {"terminal with a key, poll interrupted once",
       [](descriptors& d) { return terminal(d, "k"); },
       {fails(system_call::poll, EINTR)},
       true},
      {"terminal with a key, poll interrupted twice",
       [](descriptors& d) { return terminal(d, "k"); },
       {fails(system_call::poll, EINTR), fails(system_call::poll, EINTR)},
       true},
      {"terminal with a key, poll out of memory",
       [](descriptors& d) { return terminal(d, "k"); },
       {fails(system_call::poll, ENOMEM)},
       false},
      {"pipe holding bytes, count refused",
       [](descriptors& d) { return pipe_reader(d, "k", false); },
       {fails(system_call::bytes_waiting, EINVAL)},
       false},
      {"regular file with bytes, status refused",
       [&](descriptors& d) { return d.keep(::open(three.c_str(), O_RDONLY)); },
       {fails(system_call::fstat, EIO)},
       false},
      {"regular file with bytes, position refused",
       [&](descriptors& d) { return d.keep(::open(three.c_str(), O_RDONLY)); },
       {fails(system_call::lseek, EIO)},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    descriptors held;
    const int descriptor = c.make(held);
    ASSERT_GE(descriptor, 0);
    const fake::scripted_system_calls script(c.script);
    const dos::reply answer = dos_.handle_input_status(static_cast<std::uint16_t>(descriptor));
    EXPECT_TRUE(script.used_up());
    EXPECT_FALSE(answer.carry);
    EXPECT_EQ(answer.ax, c.ready ? 0xFF : 0x00);
  }
}

TEST_F(HostDos, StandardInputStatusAsksDescriptorZero) {
  const int saved = ::dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  {
    descriptors held;
    ASSERT_EQ(::dup2(pipe_reader(held, "k", false), STDIN_FILENO), STDIN_FILENO);
    EXPECT_EQ(dos_.input_status().ax, 0xFF);
    ::close(STDIN_FILENO);
    const dos::reply closed = dos_.input_status();
    EXPECT_FALSE(closed.carry);
    EXPECT_EQ(closed.ax, 0x00);
  }
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
}

}  // namespace
