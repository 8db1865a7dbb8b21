/*
 * Checks the file and input-status services of host::dos_services against real files, pipes,
 * sockets and pseudo-terminals, and against system calls scripted to fail or to move fewer bytes.
 * Each reply is judged by its carry flag and ax: with carry set ax is a DOS error code, otherwise
 * it is the handle, count, position or status asked for. Table-driven tests open what they need,
 * put a script in force around the service call, and ask used_up() to learn whether the service
 * made the calls the script foresaw. A script must be gone before the handles are closed, so that
 * clean-up meets the real system.
 */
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

// Gives each test a new directory of its own, which TearDown removes with all it holds, so tests
// need not delete their files.
class HostDos : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it chose over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/sonolist-host-dos-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override {
    std::error_code failed;
    // The error_code overload reports a failure instead of throwing, and the next line turns it
    // into a test failure.
    std::filesystem::remove_all(directory_, failed);
    EXPECT_FALSE(failed) << failed.message();
  }

  std::string path(const std::string& name) const { return directory_ + "/" + name; }

  std::string make_file(const std::string& name, const std::string& content) const {
    // The stream is a temporary that ends with this statement, so the content is flushed and the
    // file closed before the path is returned.
    std::ofstream(path(name), std::ios::binary) << content;
    return path(name);
  }

  // Takes a full path, unlike make_file, which takes a bare name. A file that cannot be opened
  // reads as empty.
  std::string content_of(const std::string& name) const {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  host::dos_services dos_;
  std::string directory_;
};

// Open and create answer with DOS's error codes: on real files, and for the
// failures a real file system gives only with effort, scripted (open() fails
// with each error given, in turn, and is then made).
TEST_F(HostDos, OpenAndCreateAnswerWithDosErrorCodes) {
  const std::string song = make_file("song.voc", "abc");
  // The same ENOENT has two answers: 2 when only the file is missing and 3 when its directory is
  // missing too. Rows with song and with no_parent tell them apart, both for real and scripted.
  const std::string no_parent = path("nodir/song.voc");
  enum class service { open, create };
  struct Case {
    const char* what;
    service call;
    std::string name;
    std::vector<int> failures;
    std::uint16_t code;  // 0: opened
  } cases[] = {
      {"no such file", service::open, path("nosuch.voc"), {}, 2},
      {"no such file, nor its directory", service::open, no_parent, {}, 3},
      {"a path through a file", service::open, song + "/inner.voc", {}, 3},
      {"a directory", service::open, directory_, {}, 5},
      {"a file", service::open, song, {}, 0},
      {"create over a directory", service::create, directory_, {}, 5},
      {"create where the directory is missing", service::create, no_parent, {}, 3},
      {"open interrupted, then opened", service::open, song, {EINTR}, 0},
      {"create interrupted twice", service::create, path("new.voc"), {EINTR, EINTR}, 0},
      {"scripted: no such file in a directory that exists", service::open, song, {ENOENT}, 2},
      {"scripted: no such file, nor its directory", service::open, no_parent, {ENOENT}, 3},
      {"scripted: create where the directory is missing", service::create, no_parent, {ENOENT}, 3},
      {"scripted: a path through a file", service::open, song, {ENOTDIR}, 3},
      {"scripted: a name too long", service::open, song, {ENAMETOOLONG}, 3},
      {"scripted: a loop of links", service::create, song, {ELOOP}, 3},
      {"scripted: no descriptor left", service::open, song, {EMFILE}, 4},
      {"scripted: the system's file table full", service::create, song, {ENFILE}, 4},
      {"scripted: no permission", service::open, song, {EACCES}, 5},
      {"scripted: not permitted", service::create, song, {EPERM}, 5},
      {"scripted: a read-only file system", service::create, song, {EROFS}, 5},
      {"scripted: open of a directory for writing", service::open, song, {EISDIR}, 5},
      {"scripted: create over a directory", service::create, song, {EISDIR}, 5},
      {"scripted: an input/output error", service::open, song, {EIO}, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<fake::scripted_step> script;
    // Each errno becomes one failing open(). With {EINTR, EINTR} the first two calls fail and the
    // third reaches the real system, so success there proves that the service tried again.
    for (const int failure : c.failures) script.push_back(fails(system_call::open, failure));
    dos::reply answer;
    {
      // The inner block ends the script before the handle is closed below.
      const fake::scripted_system_calls scripted(script);
      answer = c.call == service::open ? dos_.open_file(c.name.c_str(), 0)
                                       : dos_.create_file(c.name.c_str(), 0);
      // A step left over would mean that the service gave up early or never made the call.
      EXPECT_TRUE(scripted.used_up());
    }
    EXPECT_EQ(answer.carry, c.code != 0);
    if (c.code != 0) {
      EXPECT_EQ(answer.ax, c.code);
    } else {
      // On success ax is the new handle. Closing it here shows that it is valid and keeps the
      // table from using up descriptors.
      EXPECT_FALSE(dos_.close_file(answer.ax).carry);
    }
  }
}

TEST_F(HostDos, FileWithoutReadPermissionIsAccessDenied) {
  // Permission bits do not hold root back, so the open would succeed and the test would fail for
  // no fault of the service.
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
  // The read of 3 left the position at 3, so moving on by 100 gives 103 in a file of 5 bytes.
  const dos::reply moved = dos_.move_file_pointer(opened.ax, dos::origin::current, 100);
  EXPECT_FALSE(moved.carry);
  EXPECT_EQ(moved.ax, 103);  // past the end is allowed
  // Reading beyond the end is not an error in DOS: the count is simply 0.
  EXPECT_EQ(dos_.read_file(opened.ax, buffer.data(), 8).ax, 0);
  const dos::reply written = dos_.write_file(opened.ax, "x", 1);
  EXPECT_TRUE(written.carry);
  EXPECT_EQ(written.ax, 5);
  EXPECT_FALSE(dos_.close_file(opened.ax).carry);
  const dos::reply again = dos_.close_file(opened.ax);
  EXPECT_TRUE(again.carry);
  EXPECT_EQ(again.ax, 6);
  // One byte was asked for, so 6 cannot be a count. It is the error code for an invalid handle.
  EXPECT_EQ(dos_.read_file(opened.ax, buffer.data(), 1).ax, 6);

  std::ifstream unchanged(name, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(unchanged)), {});
  EXPECT_EQ(content, "abcde");
}

TEST_F(HostDos, FullDiskIsAShortCountNotAFailure) {
  // On Linux each write to /dev/full fails with ENOSPC, which stands in for a full disk. The
  // descriptor is passed as the handle directly, so the test relies on the two numbers being the
  // same.
  const int descriptor = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  const dos::reply written = dos_.write_file(static_cast<std::uint16_t>(descriptor), "abcd", 4);
  EXPECT_FALSE(written.carry);
  // DOS tells of a full disk by a count below the one asked for, with carry clear. Callers have to
  // compare the counts.
  EXPECT_EQ(written.ax, 0);
  ::close(descriptor);
}

// The byte counts and failures that a disk, a pipe or a signal can give a
// transfer, scripted on a file opened before the script starts.
TEST_F(HostDos, ReadAnswersScriptedCalls) {
  const std::string song = make_file("song.voc", "abcde");
  const auto fail = [](int error_number) { return fails(system_call::read, error_number); };
  // Caps a single read; once the script is used up, calls are real. {piece(1), piece(2)} moves 1
  // and 2 bytes, and the remaining 2 of 5 must come from a further read.
  const auto piece = [](std::size_t most) { return moves_at_most(system_call::read, most); };
  struct Case {
    const char* what;
    std::vector<fake::scripted_step> script;
    bool carry;
    std::uint16_t ax;  // the count read or the error code
  } cases[] = {
      {"interrupted once", {fail(EINTR)}, false, 5},
      {"in pieces of one and two", {piece(1), piece(2)}, false, 5},
      {"interrupted between pieces", {piece(2), fail(EINTR), piece(1)}, false, 5},
      {"from a directory", {fail(EISDIR)}, true, 5},
      {"on a bad handle", {fail(EBADF)}, true, 6},
      {"an input/output error", {fail(EIO)}, true, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row opens the file anew, so each read starts at position 0 whatever the row before it
    // did.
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
      // The buffer has 8 zeroed bytes and at most 5 are filled, so the text is terminated. The
      // comparison also shows that the pieces were joined in order, without gaps.
      EXPECT_EQ(std::string(buffer.data()), "abcde");
    }
    EXPECT_FALSE(dos_.close_file(opened.ax).carry);
  }
}

TEST_F(HostDos, WriteAnswersScriptedCalls) {
  const std::string song = make_file("song.voc", "abcde");
  const std::string out = path("out.voc");
  const auto fail = [](int error_number) { return fails(system_call::write, error_number); };
  const auto piece = [](std::size_t most) { return moves_at_most(system_call::write, most); };
  struct Case {
    const char* what;
    // EBADF alone does not settle the answer: a handle opened for reading gives 5, access denied,
    // while a bad handle gives 6. The two rows differ only in how the handle was opened.
    bool read_only_handle;  // song.voc opened for reading; else out.voc created
    std::vector<fake::scripted_step> script;
    bool carry;
    // Bytes written before the disk fills still count: piece(3) and then ENOSPC gives ax 3 with
    // carry clear, and the file holds "abc".
    std::uint16_t ax;  // the count written or the error code
    std::string file;  // what the file holds afterwards
  } cases[] = {
      {"interrupted once", false, {fail(EINTR)}, false, 4, "abcd"},
      {"in pieces of one and two", false, {piece(1), piece(2)}, false, 4, "abcd"},
      {"interrupted between pieces", false, {piece(1), fail(EINTR)}, false, 4, "abcd"},
      {"the disk full at once", false, {fail(ENOSPC)}, false, 0, ""},
      {"the disk full after a piece", false, {piece(3), fail(ENOSPC)}, false, 3, "abc"},
      {"the quota reached after a piece", false, {piece(2), fail(EDQUOT)}, false, 2, "ab"},
      {"the file at its largest", false, {fail(EFBIG)}, false, 0, ""},
      {"on a bad handle", false, {fail(EBADF)}, true, 6, ""},
      {"on a handle opened for reading", true, {fail(EBADF)}, true, 5, "abcde"},
      {"an input/output error", false, {fail(EIO)}, true, 31, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Creating out.voc truncates it, so no row sees the bytes of the one before.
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
    // Looks at the file itself, so that a count in ax that does not match what was stored is
    // noticed. For the read-only handle the song must be unchanged.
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
      // Position 2 lies inside the file, so the move would succeed without the script and the
      // error can only come from the scripted errno.
      answer = dos_.move_file_pointer(opened.ax, dos::origin::start, 2);
      EXPECT_TRUE(script.used_up());
    }
    EXPECT_TRUE(answer.carry);
    EXPECT_EQ(answer.ax, c.code);
    EXPECT_FALSE(dos_.close_file(opened.ax).carry);
  }
}

// The real counterpart of the scripted ESPIPE row: a pipe has no position, and the answer is code
// 1 again.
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
  // Three bytes over the old eleven would leave "new content" if create did not empty the file
  // first.
  EXPECT_EQ(dos_.write_file(created.ax, "new", 3).ax, 3);
  EXPECT_FALSE(dos_.close_file(created.ax).carry);
  std::ifstream written(name, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(written)), {});
  EXPECT_EQ(content, "new");
}

TEST_F(HostDos, MovesFromTheStartAndFromTheEnd) {
  const std::string name = make_file("song.voc", "abcde");
  const dos::reply opened = dos_.open_file(name.c_str(), 0);
  ASSERT_FALSE(opened.carry);
  const dos::reply end = dos_.move_file_pointer(opened.ax, dos::origin::end, 0);
  EXPECT_FALSE(end.carry);
  EXPECT_EQ(end.ax, 5);
  // The position is a 32-bit number with its high half in dx and its low half in ax, so a position
  // of 5 has dx 0.
  EXPECT_EQ(end.dx, 0);
  const dos::reply start = dos_.move_file_pointer(opened.ax, dos::origin::start, 2);
  EXPECT_FALSE(start.carry);
  EXPECT_EQ(start.ax, 2);
  char byte = 0;
  EXPECT_EQ(dos_.read_file(opened.ax, &byte, 1).ax, 1);
  // Reads a byte to show that the file really moved: offset 2 in "abcde" is 'c'.
  EXPECT_EQ(byte, 'c');
  EXPECT_FALSE(dos_.close_file(opened.ax).carry);
}

// The descriptors of one input-status case; all are closed afterwards.
struct descriptors {
  std::vector<int> open;
  // Hands the descriptor back, so a case can register and return it in one expression. A failed
  // open's -1 is kept too; closing it later only yields EBADF.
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
  // The master has to stay open as long as the slave is examined, since closing it would hang up
  // the terminal.
  held.keep(master);
  termios settings{};
  ::tcgetattr(slave, &settings);
  if (!canonical) settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // With VMIN 1 and VTIME 0 a single byte is enough to make input ready, and no timer plays a
  // part.
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  ::tcsetattr(slave, TCSANOW, &settings);
  if (!typed.empty()) {
    if (::write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
      return -1;
    pollfd arrived{.fd = slave, .events = POLLIN, .revents = 0};
    // Skipped in canonical mode, where a key without a line end never becomes readable and the
    // poll would only wait out its 2000 ms.
    if (!canonical) ::poll(&arrived, 1, 2000);
  }
  return held.keep(slave);
}

int pipe_reader(descriptors& held, const std::string& content, bool close_writer) {
  std::array<int, 2> ends{};
  if (::pipe(ends.data()) != 0) return -1;
  if (!content.empty() && ::write(ends[1], content.data(), content.size()) < 0) return -1;
  // With the writer closed the pipe is at its end once its bytes are read; with it kept open an
  // empty pipe is merely waiting. Both must count as no input, though poll reports something for
  // the first.
  if (close_writer) {
    ::close(ends[1]);
  } else {
    held.keep(ends[1]);
  }
  return held.keep(ends[0]);
}

// Input status by the kind of descriptor; and it never fails, whatever a
// call under it answers (scripted).
TEST_F(HostDos, InputStatusByKindOfDescriptor) {
  const std::string three = make_file("three", "abc");
  const std::string empty = make_file("empty", "");
  const auto file_with_bytes = [&](descriptors& d) {
    return d.keep(::open(three.c_str(), O_RDONLY));
  };
  const auto key_typed = [](descriptors& d) { return terminal(d, "k"); };
  const auto pipe_with_bytes = [](descriptors& d) { return pipe_reader(d, "k", false); };
  struct Case {
    const char* what;
    std::function<int(descriptors&)> make;
    bool ready;
    // Empty for most rows, which then run on real calls alone.
    std::vector<fake::scripted_step> script = {};
  } cases[] = {
      {"regular file with bytes", file_with_bytes, true},
      {"regular file at its end",
       [&](descriptors& d) {
         const int descriptor = d.keep(::open(three.c_str(), O_RDONLY));
         ::lseek(descriptor, 0, SEEK_END);
         return descriptor;
       },
       false},
      {"empty regular file",
       [&](descriptors& d) { return d.keep(::open(empty.c_str(), O_RDONLY)); }, false},
      {"pipe holding bytes", pipe_with_bytes, true},
      {"empty pipe", [](descriptors& d) { return pipe_reader(d, "", false); }, false},
      {"pipe at its end", [](descriptors& d) { return pipe_reader(d, "", true); }, false},
      {"closed pipe with bytes left", [](descriptors& d) { return pipe_reader(d, "k", true); },
       true},
      {"socket holding bytes",
       [](descriptors& d) {
         std::array<int, 2> ends{};
         ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends.data());
         // The peer is kept open so that the socket is just empty. Closed, it would be at its end,
         // which is a different case.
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
         // Gives a number that is not negative, and so passes the check in the loop, but no longer
         // names an open file.
         const int descriptor = ::open("/dev/null", O_RDONLY);
         ::close(descriptor);
         return descriptor;
       },
       false},
      {"terminal, nothing typed", [](descriptors& d) { return terminal(d, ""); }, false},
      {"terminal, a key waits", key_typed, true},
      {"terminal, a function key's bytes wait",
       [](descriptors& d) { return terminal(d, "\x1b[A"); }, true},
      // Why the run takes the terminal out of canonical mode: a key without
      // a line end is not yet input there.
      {"canonical terminal, no line end", [](descriptors& d) { return terminal(d, "k", true); },
       false},
      {"terminal with a key, poll interrupted once",
       key_typed,
       true,
       {fails(system_call::poll, EINTR)}},
      {"terminal with a key, poll interrupted twice",
       key_typed,
       true,
       {fails(system_call::poll, EINTR), fails(system_call::poll, EINTR)}},
      {"terminal with a key, poll out of memory",
       key_typed,
       false,
       {fails(system_call::poll, ENOMEM)}},
      {"pipe holding bytes, count refused",
       pipe_with_bytes,
       false,
       {fails(system_call::bytes_waiting, EINVAL)}},
      {"regular file with bytes, status refused",
       file_with_bytes,
       false,
       {fails(system_call::fstat, EIO)}},
      {"regular file with bytes, position refused",
       file_with_bytes,
       false,
       {fails(system_call::lseek, EIO)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the script and so destroyed after it: the descriptors are closed when no
    // scripted step is in force.
    descriptors held;
    const int descriptor = c.make(held);
    ASSERT_GE(descriptor, 0);
    const fake::scripted_system_calls script(c.script);
    // Asked twice when nothing is scripted: the status reads nothing, so the
    // answer stays.
    for (int ask = 0; ask < (c.script.empty() ? 2 : 1); ++ask) {
      // A scripted row is asked only once, because its steps are used up by then and a second call
      // would get the real answer: the row with ENOMEM would change from 0x00 to 0xFF.
      const dos::reply answer = dos_.handle_input_status(static_cast<std::uint16_t>(descriptor));
      EXPECT_FALSE(answer.carry);
      EXPECT_EQ(answer.ax, c.ready ? 0xFF : 0x00);
    }
    EXPECT_TRUE(script.used_up());
  }
}

TEST_F(HostDos, StandardInputStatusAsksDescriptorZero) {
  // The test replaces descriptor 0 of the whole test process, so a copy is kept to restore it for
  // the tests that follow.
  const int saved = ::dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  {
    descriptors held;
    ASSERT_EQ(::dup2(pipe_reader(held, "k", false), STDIN_FILENO), STDIN_FILENO);
    EXPECT_EQ(dos_.input_status().ax, 0xFF);
    ::close(STDIN_FILENO);
    // The pipe's original descriptor in held is still open and its byte still unread, so 0x00 here
    // shows that the answer depends on descriptor 0 alone.
    const dos::reply closed = dos_.input_status();
    EXPECT_FALSE(closed.carry);
    EXPECT_EQ(closed.ax, 0x00);
  }
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
}

}  // namespace
