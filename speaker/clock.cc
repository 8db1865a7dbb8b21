#include "speaker/clock.h"

#include <cstdlib>

namespace pc {
namespace {
clock* installed = nullptr;
}  // namespace

clock& clock_provider() {
  // Every entry point installs a clock before any unit starts; reading the
  // clock without one is a fault in that entry point.
  if (installed == nullptr) std::abort();
  return *installed;
}

void install(clock& replacement) {
  installed = &replacement;
}

clock_time later(clock_time start, std::int32_t duration_4096ths) {
  // 2^31 * 10^9 is below 2^62, so the product cannot overflow.
  const std::int64_t nanoseconds = std::int64_t{duration_4096ths} * 1'000'000'000 / 4096;
  return {start.nanoseconds + nanoseconds};
}

}  // namespace pc
