#include "pc/latency_policy.h"

#include <algorithm>

#include "pc/host_time.h"
#include "pc/sample_sink.h"

namespace pc::latency {
namespace {

std::uint64_t excess(std::uint64_t queued) {
  return queued > target_frames() ? queued - target_frames() : 0;
}

}  // namespace

std::int64_t frames_in(std::int64_t ns) {
  return ns * static_cast<std::int64_t>(output_hz) / ns_per_second;
}

std::uint64_t target_frames() {
  return static_cast<std::uint64_t>(frames_in(target_ns));
}

start start_on_empty_queue(std::int64_t due_ns, std::int64_t now_ns, std::uint64_t count) {
  const std::int64_t lead = frames_in(due_ns + target_ns - now_ns);
  if (lead < 0)
    return {.lead_frames = 0, .late_samples = std::min(static_cast<std::uint64_t>(-lead), count)};
  return {.lead_frames = static_cast<std::uint64_t>(std::min(lead, frames_in(2 * target_ns))),
          .late_samples = 0};
}

std::uint64_t silence_to_keep(std::uint64_t queued, std::uint64_t count) {
  return count - std::min(count, excess(queued));
}

// One sample in 64 at most, and only past five targets of excess: a slip is
// a small click, so it is the last resort.
std::uint64_t sound_samples_to_leave_out(std::uint64_t queued, std::uint64_t count) {
  const std::uint64_t over = excess(queued);
  if (over <= 5 * target_frames()) return 0;
  return std::min(over / 16, count / 64);
}

}  // namespace pc::latency
