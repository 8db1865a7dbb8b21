#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "host/host_dos.h"
#include "host/player_frame.h"
#include "tests/support/child_process.h"
#include "tests/support/scripted_system_calls.h"

namespace {

// Runs `child` in a new process, which ends with _exit(0) if `child`
// returns; gives the wait status.
int status_of_child(const std::function<void()>& child) {
  return testing_support::child_process::run_in_child([&child] {
           child();
           return 0;
         })
      .wait();
}

// What `statement` writes to descriptor 1.
std::string standard_output_of(const std::function<void()>& statement) {
  std::array<int, 2> pipe_ends{};
  EXPECT_EQ(::pipe(pipe_ends.data()), 0);
  const int saved = ::dup(1);
  ::dup2(pipe_ends[1], 1);
  ::close(pipe_ends[1]);
  statement();
  ::dup2(saved, 1);
  ::close(saved);
  std::string text;
  std::array<char, 256> buffer{};
  ssize_t got = 0;
  while ((got = ::read(pipe_ends[0], buffer.data(), buffer.size())) > 0) {
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(pipe_ends[0]);
  return text;
}

bool is_dev_null(int descriptor) {
  struct stat opened {};
  struct stat null_device {};
  return ::fstat(descriptor, &opened) == 0 && ::stat("/dev/null", &null_device) == 0 &&
         opened.st_rdev == null_device.st_rdev && S_ISCHR(opened.st_mode);
}

TEST(HostProgramServices, VersionIsFiveZero) {
  host::dos_services dos;
  const dos::reply version = dos.get_version();
  EXPECT_FALSE(version.carry);
  EXPECT_EQ(version.ax & 0xFF, 5);
  EXPECT_EQ(version.ax >> 8, 0);
}

TEST(HostProgramServices, WriteTextStopsAtTheDollar) {
  host::dos_services dos;
  EXPECT_EQ(standard_output_of([&] { dos.write_text("no line end$ and not this"); }),
            "no line end");
}

// The text goes out whole however its writes are cut short or interrupted.
TEST(HostProgramServices, WriteTextContinuesShortAndInterruptedWrites) {
  using fake::system_call;
  host::dos_services dos;
  const fake::scripted_system_calls script(
      {fake::moves_at_most(system_call::write, 3), fake::fails(system_call::write, EINTR),
       fake::moves_at_most(system_call::write, 2), fake::fails(system_call::write, EINTR)});
  EXPECT_EQ(standard_output_of([&] { dos.write_text("no line end$"); }), "no line end");
  EXPECT_TRUE(script.used_up());
}

TEST(HostProgramServices, ClosedStandardDescriptorsAreOpenedOnDevNull) {
  for (int closed : {0, 1, 2}) {
    SCOPED_TRACE(closed);
    const int status = status_of_child([closed] {
      ::close(closed);
      host::open_standard_descriptors();
      const bool all_open =
          ::fcntl(0, F_GETFD) != -1 && ::fcntl(1, F_GETFD) != -1 && ::fcntl(2, F_GETFD) != -1;
      // A file opened now does not land on a standard descriptor.
      const int next = ::open("/dev/null", O_RDONLY);
      ::_exit(all_open && is_dev_null(closed) && next > 2 ? 0 : 1);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // All three closed at once.
  const int status = status_of_child([] {
    ::close(0);
    ::close(1);
    ::close(2);
    host::open_standard_descriptors();
    ::_exit(is_dev_null(0) && is_dev_null(1) && is_dev_null(2) ? 0 : 1);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

host::player_dos_services* child_dos = nullptr;

void end_with_seven() {
  child_dos->terminate_with_code(7);
}

// The compiler must emit the division (with a known dividend of 1 it would
// compare instead), and the sanitizer must not stop it first: it is the
// processor's trap that is under test.
volatile int quotient = 0;
__attribute__((no_sanitize("undefined"), noinline)) void divide(volatile int& dividend,
                                                                volatile int& divisor) {
  quotient = dividend / divisor;
}

TEST(HostProgramServices, DivideErrorReachesTheHandlerOfInterruptZero) {
  const int status = status_of_child([] {
    static host::player_dos_services dos;
    child_dos = &dos;
    dos.set_interrupt_vector(dos::divide_error_interrupt, end_with_seven);
    volatile int dividend = 1000;
    volatile int zero = 0;
    divide(dividend, zero);
  });
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

void hand_break_on() {
  child_dos->pass_break_to_startup_handler();
  child_dos->terminate_with_code(1);
}

TEST(HostProgramServices, BreakIsHandedToTheDispositionInForceAtStart) {
  struct Case {
    const char* what;
    void (*at_start)(int);
    bool killed;
  } cases[] = {{"default", SIG_DFL, true}, {"ignored", SIG_IGN, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int status = status_of_child([&c] {
      ::signal(SIGINT, c.at_start);
      static host::player_dos_services dos;
      child_dos = &dos;
      dos.set_interrupt_vector(dos::break_interrupt, hand_break_on);
      ::raise(SIGINT);
      ::_exit(9);  // the handler did not run
    });
    if (c.killed) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    }
  }
}

// What the player's frame asks when the C++ runtime ends the program: the
// thread, and whether the exception in flight is a lack of memory.
TEST(HostProgramServices, FrameAnswersWhichThreadAndWhichExceptionInFlight) {
  EXPECT_TRUE(host::on_main_thread());
  bool on_main_elsewhere = true;
  std::thread([&] { on_main_elsewhere = host::on_main_thread(); }).join();
  EXPECT_FALSE(on_main_elsewhere);

  EXPECT_TRUE(host::lack_of_storage_in_flight());  // none in flight
  struct Case {
    const char* what;
    void (*thrower)();
    bool lack_of_storage;
  } cases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, true},
      {"bad_array_new_length", [] { throw std::bad_array_new_length(); }, true},
      {"another exception", [] { throw std::runtime_error("x"); }, false},
      {"not an exception class", [] { throw 42; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool seen = !c.lack_of_storage;
    try {
      c.thrower();
    } catch (...) {
      seen = host::lack_of_storage_in_flight();
    }
    EXPECT_EQ(seen, c.lack_of_storage);
  }
}

}  // namespace
