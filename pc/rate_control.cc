#include "pc/rate_control.h"

#include <algorithm>
#include <cmath>

#include "pc/host_time.h"
#include "pc/sample_sink.h"

namespace pc {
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
// The ratio moves by at most half its range in a second: an inaudible glide,
// and a window's odd reading moves it by less than a tenth of a percent.
constexpr double slew_per_s = rate_control::ratio_limit / 2;

}  // namespace

std::int64_t frames_in(std::int64_t ns) {
  return ns * static_cast<std::int64_t>(output_hz) / ns_per_second;
}

queue_start start_on_empty_queue(std::int64_t due_ns, std::int64_t now_ns, std::uint64_t count,
                                 std::int64_t heard_after_ns) {
  const std::int64_t lead = frames_in(due_ns + heard_after_ns - now_ns);
  if (lead < 0)
    return {.lead_frames = 0, .late_samples = std::min(static_cast<std::uint64_t>(-lead), count)};
  return {.lead_frames = static_cast<std::uint64_t>(std::min(lead, frames_in(2 * heard_after_ns))),
          .late_samples = 0};
}

bool start_watch::started(std::int64_t now_ns, std::uint64_t taken) {
  if (taken == 0) return false;
  if (first_ns_ < 0) {
    first_ns_ = now_ns;
    burst_ = taken;
    return false;
  }
  if (!burst_over_) {
    if (now_ns - first_ns_ < burst_ns) {
      burst_ = taken;
      return false;
    }
    burst_over_ = true;
    if (taken == burst_) return false;
    // Still taking: a device at its pace (or a long burst, which holds as
    // much as the sound would wait for).
    return true;
  }
  return taken > burst_;
}

void pull_spread::add(std::int64_t now_ns, std::uint64_t before, std::uint64_t after) noexcept {
  const bool stopped = burst_ns_ >= 0 && now_ns - last_ns_ > stopped_ns;
  last_ns_ = now_ns;
  if (burst_ns_ < 0 || stopped) {
    burst_ns_ = now_ns;
    window_ns_ = -1;
    return;
  }
  if (now_ns - burst_ns_ < start_watch::burst_ns) return;
  // The steady line, in frames: the count less the output rate's frames.
  const double at = static_cast<double>(now_ns) * output_hz / ns_per_second;
  const double low = static_cast<double>(before) - at;
  const double high = static_cast<double>(after) - at;
  if (window_ns_ < 0 || now_ns - window_ns_ >= window_ns) {
    window_ns_ = now_ns;
    lowest_ = low;
    highest_ = high;
  }
  lowest_ = std::min(lowest_, low);
  highest_ = std::max(highest_, high);
  const auto spread = static_cast<std::uint64_t>(highest_ - lowest_);
  if (spread > largest()) largest_.store(spread, std::memory_order_relaxed);
}

std::int64_t target_for_spread(std::int64_t base_ns, std::uint64_t spread_frames) {
  const std::int64_t spread_ns = static_cast<std::int64_t>(spread_frames) * ns_per_second /
                                 static_cast<std::int64_t>(output_hz);
  return spread_ns < base_ns ? base_ns : spread_ns + spread_margin_ns;
}

void rate_control::restart() {
  learning_ = true;
  learnt_sum_ = 0.0;
  learnt_windows_ = 0;
  window_frames_ = 0;
  tops_seen_ = 0;
  // A sound starts heard exactly at its place: a reading far past that is a
  // stall, even before the fill to hold is known.
  reference_ = 0.0;
}

double rate_control::measure(double error_frames, std::uint64_t count) {
  window_largest_ = window_frames_ == 0 ? error_frames : std::max(window_largest_, error_frames);
  window_frames_ += count;
  double cut = 0.0;
  follow_up_ = false;
  if (error_frames - reference_ > stall_frames + uneven_) {
    cut = error_frames - reference_;
  } else if (static_cast<double>(window_frames_) >= window_frames) {
    const double seconds = static_cast<double>(window_frames_) / output_hz;
    window_frames_ = 0;
    if (learning_) {
      learn(window_largest_);
    } else {
      const double error = window_largest_ - reference_;
      if (settling_) {
        settling_ = false;
        if (std::fabs(error) > dead_band_frames + uneven_) {
          follow_up_ = true;
          return error;
        }
      }
      // The ratio follows what lasts; an error the ratio could not take
      // back soon is cut as the window read it.
      steer(steady_top(window_largest_) - reference_, seconds);
      if (std::fabs(error) > cut_frames + uneven_) cut = error;
    }
  }
  // Towards the wanted ratio, within the slew.
  const double most_step = slew_per_s * static_cast<double>(count) / output_hz;
  ratio_ += std::clamp(wanted_ - ratio_, -most_step, most_step);
  return cut;
}

void rate_control::cut_done(double excess_frames, bool settle) {
  settling_ = settle;
  window_frames_ = 0;
  tops_seen_ = 0;
  error_first_stage_frames_ = error_second_stage_frames_ = excess_frames;
}

double rate_control::steady_top(double top) {
  tops_[tops_seen_ % 3] = top;
  if (++tops_seen_ < 3) return top;
  return std::max(std::min(tops_[0], tops_[1]), std::min(std::max(tops_[0], tops_[1]), tops_[2]));
}

void rate_control::learn(double error_frames) {
  learnt_sum_ += error_frames;
  if (++learnt_windows_ < learning_windows) return;
  reference_ = learnt_sum_ / learning_windows;
  error_first_stage_frames_ = error_second_stage_frames_ = error_frames - reference_;
  learning_ = false;
}

void rate_control::steer(double error_frames, double seconds) {
  const double share = 1.0 - std::exp(-seconds / smoothing_s);
  error_first_stage_frames_ += share * (error_frames - error_first_stage_frames_);
  error_second_stage_frames_ += share * (error_first_stage_frames_ - error_second_stage_frames_);
  const double outside =
      std::max(0.0, std::fabs(error_second_stage_frames_) - (dead_band_frames + uneven_));
  const double error_s = std::copysign(outside, error_second_stage_frames_) / output_hz;
  // A queue fuller than it started wants fewer frames: a ratio below 1.
  integral_ =
      std::clamp(integral_ + integral_per_s2 * error_s * seconds, -ratio_limit, ratio_limit);
  wanted_ = std::clamp(1.0 - proportional_per_s * error_s - integral_, 1.0 - ratio_limit,
                       1.0 + ratio_limit);
}

void clock_fit::add(std::int64_t now_ns, std::uint64_t taken) {
  if (count_ > 0) {
    const reading& last = readings_[(first_ + count_ - 1) % most_readings];
    if (now_ns - last.ns < spacing_ns) return;
  }
  if (count_ == most_readings) {
    first_ = (first_ + 1) % most_readings;
    --count_;
  }
  readings_[(first_ + count_) % most_readings] = {now_ns, taken};
  ++count_;
}

bool clock_fit::ready() const {
  return count_ >= 2 &&
         readings_[(first_ + count_ - 1) % most_readings].ns - readings_[first_].ns >=
             least_span_ns;
}

double clock_fit::speed() const {
  if (!ready()) return 0.0;
  const reading& first = readings_[first_];
  // Least squares, about the first reading.
  double sum_t = 0, sum_f = 0, sum_tt = 0, sum_tf = 0;
  const auto n = static_cast<double>(count_);
  const auto at = [&](std::size_t i) { return readings_[(first_ + i) % most_readings]; };
  const auto seconds = [&](const reading& r) {
    return static_cast<double>(r.ns - first.ns) / ns_per_second;
  };
  const auto frames = [&](const reading& r) { return static_cast<double>(r.taken - first.taken); };
  for (std::size_t i = 0; i < count_; ++i) {
    const double t = seconds(at(i)), f = frames(at(i));
    sum_t += t;
    sum_f += f;
    sum_tt += t * t;
    sum_tf += t * f;
  }
  const double slope = (n * sum_tf - sum_t * sum_f) / (n * sum_tt - sum_t * sum_t);
  const double offset = (sum_f - slope * sum_t) / n;
  for (std::size_t i = 0; i < count_; ++i) {
    if (std::fabs(frames(at(i)) - (offset + slope * seconds(at(i)))) > most_off_frames) return 0.0;
  }
  return slope / output_hz;
}

}  // namespace pc
