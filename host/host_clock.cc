#include "host/host_clock.h"

#include <chrono>
#include <thread>

namespace host {

pc::clock_time monotonic_clock::now() {
  using namespace std::chrono;
  return {duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count()};
}

void monotonic_clock::sleep_until(pc::clock_time time) {
  // The steady clock is the monotonic clock that now() reads.
  std::this_thread::sleep_until(
      std::chrono::steady_clock::time_point(std::chrono::nanoseconds(time.nanoseconds)));
}

}  // namespace host
