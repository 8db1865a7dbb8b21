#include "pc/latency_policy.h"

#include <algorithm>
#include <cmath>

#include "pc/host_time.h"
#include "pc/sample_sink.h"

namespace pc::latency {
namespace {

// The fill is read at the render side's pushes, while the device takes whole
// periods (5 to 20 ms) at times of its own: what the device has taken but not
// yet played is not in it, a sawtooth of up to a period under the fill that
// counts. The render ticks fall at all phases of the device's period, and of
// a sound server's bursts, within three tenths of a second, so the largest
// reading of each such window is within a
// fraction of a period of the true fill; readings at any one phase would
// beat with the device's period, at periods of several seconds, which a
// smoothing filter could not tell from drift. Two smoothing stages of 0.1 s
// follow.
constexpr double window_frames = output_hz * 3 / 10;
constexpr double smoothing_s = 0.1;
// The fill a sound starts with: its first window's.
constexpr int learning_windows = 1;
// The controller: proportional and integral gains for a critically damped
// loop that answers a step in the device's clock within a few seconds (an
// error of 2 ms at most for a step of 0.3%).
constexpr double proportional_per_s = 0.5;
constexpr double integral_per_s2 = proportional_per_s * proportional_per_s / 4;
// The ratio moves by at most its whole range in a second: an inaudible glide.
constexpr double slew_per_s = rate_control::ratio_limit;
// Slips take the error past the threshold back in a quarter second, at most
// one frame in 16: SDL's disk and dummy drivers, which time their periods by
// sleeps, ran 4% slow here with 5 ms periods.
constexpr double slip_time_frames = output_hz / 4;
constexpr double most_slips_per_frame = 1.0 / 16;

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

void rate_control::restart() {
  learning_ = true;
  learnt_sum_ = 0.0;
  learnt_windows_ = 0;
  window_frames_ = 0;
  slip_debt_ = 0.0;
}

void rate_control::measure(double error_frames, std::uint64_t count) {
  window_largest_ = window_frames_ == 0 ? error_frames : std::max(window_largest_, error_frames);
  window_frames_ += count;
  if (static_cast<double>(window_frames_) >= window_frames) {
    const double seconds = static_cast<double>(window_frames_) / output_hz;
    window_frames_ = 0;
    if (learning_) {
      learn(window_largest_);
    } else {
      steer(window_largest_ - reference_, seconds);
    }
  }
  // Towards the wanted ratio, within the slew.
  const double most_step = slew_per_s * static_cast<double>(count) / output_hz;
  ratio_ += std::clamp(wanted_ - ratio_, -most_step, most_step);
}

void rate_control::learn(double error_frames) {
  learnt_sum_ += error_frames;
  if (++learnt_windows_ < learning_windows) return;
  reference_ = learnt_sum_ / learning_windows;
  smooth_ = smoother_ = error_frames - reference_;
  learning_ = false;
}

void rate_control::steer(double error_frames, double seconds) {
  const double share = 1.0 - std::exp(-seconds / smoothing_s);
  smooth_ += share * (error_frames - smooth_);
  smoother_ += share * (smooth_ - smoother_);
  const double outside = std::max(0.0, std::fabs(smoother_) - rate_control::dead_band_frames);
  const double error_s = std::copysign(outside, smoother_) / output_hz;
  // A queue fuller than it started wants fewer frames: a ratio below 1.
  integral_ =
      std::clamp(integral_ + integral_per_s2 * error_s * seconds, -ratio_limit, ratio_limit);
  wanted_ = std::clamp(1.0 - proportional_per_s * error_s - integral_, 1.0 - ratio_limit,
                       1.0 + ratio_limit);
}

bool rate_control::beyond_range() const {
  if (learning_) return false;
  // The ratio at its limit, as near as the slew's steps bring it.
  constexpr double near_limit = ratio_limit * 0.999;
  return (ratio_ < 1.0 - near_limit && smoother_ > slip_threshold_frames) ||
         (ratio_ > 1.0 + near_limit && smoother_ < -short_slip_threshold_frames);
}

std::int64_t rate_control::slips(std::uint64_t count) {
  if (!beyond_range()) {
    slip_debt_ = 0.0;
    return 0;
  }
  const double past =
      smoother_ > 0 ? smoother_ - slip_threshold_frames : smoother_ + short_slip_threshold_frames;
  const double per_frame =
      std::clamp(past / slip_time_frames, -most_slips_per_frame, most_slips_per_frame);
  slip_debt_ += per_frame * static_cast<double>(count);
  const double whole = std::trunc(slip_debt_);
  slip_debt_ -= whole;
  return static_cast<std::int64_t>(whole);
}

std::int64_t rate_control::silence_change(std::uint64_t count) const {
  if (!beyond_range()) return 0;
  const auto most = static_cast<double>(count);
  return static_cast<std::int64_t>(std::clamp(std::round(smoother_), -most, most));
}

void rate_control::moved(double frames) {
  smooth_ += frames;
  smoother_ += frames;
  window_largest_ += frames;
}

}  // namespace pc::latency
