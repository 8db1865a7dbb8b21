// The progress bar on a terminal that the test stands in for: when it is
// drawn, what it shows, and that it is erased; and that anything but a
// terminal never sees it.
#include "host/progress_bar.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "host/system_calls.h"
#include "tests/support/fake_host_time.h"

namespace {

constexpr std::int64_t ms = 1'000'000;

std::string shown_on_error;
bool error_is_terminal = true;

class ProgressBar : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = host::system_calls;
    shown_on_error.clear();
    error_is_terminal = true;
    // 0 says that the descriptor is a terminal and -1 that it is not; only standard error can be
    // one here.
    host::system_calls.terminal = [](int descriptor) {
      return descriptor == STDERR_FILENO && error_is_terminal ? 0 : -1;
    };
    host::system_calls.write = [](int descriptor, const void* text, std::size_t count) {
      // Other descriptors go to the saved call, so the test program's own output still comes out.
      if (descriptor != STDERR_FILENO) return saved_.write(descriptor, text, count);
      shown_on_error.append(static_cast<const char*>(text), count);
      return static_cast<ssize_t>(count);
    };
  }
  void TearDown() override { host::system_calls = saved_; }

  static host::system_call_table saved_;
  fake::host_time time_;
};

host::system_call_table ProgressBar::saved_{};

// The first drawing is due at 499 + 1 = 500 ms, and the next one 99 + 1 = 100 ms after the last.
// The inner block ends the bar's life, and its destructor does the erasing checked at the end.
TEST_F(ProgressBar, ShowsThePartDoneFromHalfASecondOnAtMostTenTimesASecond) {
  {
    host::progress_bar bar(time_);
    time_.advance(499 * ms);
    EXPECT_FALSE(bar.due());
    time_.advance(1 * ms);
    ASSERT_TRUE(bar.due());
    bar.show(0.25);
    // A quarter of the 40 cells is 10 marks, and the percentage is padded to three places so that
    // the line keeps its length.
    EXPECT_EQ(shown_on_error, "\rsonolist-render [##########..............................]  25%");
    time_.advance(99 * ms);
    EXPECT_FALSE(bar.due());
    time_.advance(1 * ms);
    ASSERT_TRUE(bar.due());
    shown_on_error.clear();
    bar.show(1.5);  // past the end is the end
    EXPECT_EQ(shown_on_error, "\rsonolist-render [########################################] 100%");
    shown_on_error.clear();
  }
  EXPECT_EQ(shown_on_error, "\r\033[K");
}

// Of three erasures in a row, one through the static signal path, only the first writes; showing
// the bar again makes the next one write again.
TEST_F(ProgressBar, IsErasedOnceAndOnlyWhenShown) {
  host::progress_bar bar(time_);
  bar.erase();
  EXPECT_EQ(shown_on_error, "");
  time_.advance(600 * ms);
  bar.show(0.0);
  shown_on_error.clear();
  bar.erase();
  host::progress_bar::erase_from_signal();
  bar.erase();
  EXPECT_EQ(shown_on_error, "\r\033[K");
  shown_on_error.clear();
  bar.show(0.5);
  shown_on_error.clear();
  host::progress_bar::erase_from_signal();
  EXPECT_EQ(shown_on_error, "\r\033[K");
}

TEST_F(ProgressBar, NothingButATerminalSeesIt) {
  error_is_terminal = false;
  {
    host::progress_bar bar(time_);
    time_.advance(10'000 * ms);
    EXPECT_FALSE(bar.due());
    // Called although nothing is due: show() itself must also keep quiet, as must the destructor.
    bar.show(0.5);
  }
  EXPECT_EQ(shown_on_error, "");
}

}  // namespace
