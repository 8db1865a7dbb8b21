// When the queued samples are heard: a fixed latency after their emulated
// time, and how the queue is kept there when the device's clock and the
// host's differ. Pure arithmetic on frame counts and host times.
#pragma once

#include <cstdint>

namespace pc::latency {

// Every sound is heard this long after its emulated time.
inline constexpr std::int64_t target_ns = 40'000'000;

// The 48 kHz frames in `ns`, rounded down.
std::int64_t frames_in(std::int64_t ns);
std::uint64_t target_frames();

// A sound that starts on an empty queue: its first sample, due at `due_ns`,
// is heard at due + target. So much of the resting decay plays first (at most
// two targets), and samples later than their place are dropped, up to all
// `count` of them.
struct start {
  std::uint64_t lead_frames = 0;
  std::uint64_t late_samples = 0;
};
start start_on_empty_queue(std::int64_t due_ns, std::int64_t now_ns, std::uint64_t count);

// A device whose clock runs slower than the host's lets the queue grow past
// the target. Silence is shortened first, which nobody hears; inside a sound
// only a large excess leaves out samples, since each one shifts what follows.
std::uint64_t silence_to_keep(std::uint64_t queued, std::uint64_t count);
std::uint64_t sound_samples_to_leave_out(std::uint64_t queued, std::uint64_t count);

}  // namespace pc::latency
