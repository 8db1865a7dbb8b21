#include "host/host_clock.h"

#include <thread>

namespace host {

pc::clock_time monotonic_clock::now() {
  using namespace std::chrono;
  constexpr auto spacing = milliseconds(1);
  auto reading = steady_clock::now();
  if (has_previous_ && reading - previous_ < spacing) {
    std::this_thread::sleep_until(previous_ + spacing);
    reading = steady_clock::now();
  }
  previous_ = reading;
  has_previous_ = true;
  return {duration_cast<nanoseconds>(reading.time_since_epoch()).count()};
}

}  // namespace host
