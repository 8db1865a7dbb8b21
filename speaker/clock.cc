/*
 * Holds the installed clock that now() and sleep_until() reach through clock_provider(), and turns
 * a duration into an absolute time.
 */
#include "speaker/clock.h"

#include "runtime/installed_provider.h"

namespace pc {
namespace {
constinit runtime::installed_provider<clock> installed;
}  // namespace

clock& clock_provider() {
  return installed.get();
}

void install(clock& replacement) {
  installed.install(replacement);
}

clock_time later(clock_time start, std::int32_t duration_4096ths) {
  // 2^31 * 10^9 is below 2^62, so the product cannot overflow.
  const std::int64_t nanoseconds = std::int64_t{duration_4096ths} * 1'000'000'000 / 4096;
  // A duration of 409 adds 99,853,515 ns.
  return {start.nanoseconds + nanoseconds};
}

}  // namespace pc
