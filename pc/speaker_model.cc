#include "pc/speaker_model.h"

#include <algorithm>
#include <cmath>

#include "pc/sample_sink.h"
#include "pc/speaker_table_values.h"
#include "pc/speaker_tables.h"

namespace pc {
namespace {

// Below this a value is noise far under the float output's resolution; it is
// set to 0 so that the recursion comes to rest and never meets denormals.
constexpr double flush_below = 1e-20;

// The output that zeros from now on can give is at most this many times the
// largest history value: the sum, over the history values, of the peak
// magnitude of the free response each one alone gives (139.6 for these
// sections, from their coefficients).
constexpr double free_response_bound = 140.0;

// A branch rather than a select: taken only at the end of a decay, it keeps
// the test off the chain from one sample to the next (the empty statement,
// which the compiler may not run on speculation, keeps it a branch).
double flushed(double value) {
  if (std::fabs(value) < flush_below) [[unlikely]] {
    asm volatile("");
    return 0.0;
  }
  return value;
}

}  // namespace

std::optional<speaker_model::kind> speaker_model::parse(std::string_view name) {
  if (name == "small") return kind::small;
  if (name == "flat") return kind::flat;
  return std::nullopt;
}

speaker_model::speaker_model(kind k) : kind_(k) {
  if (k != kind::small) return;
  static_assert(sections == speaker_tables::small_speaker_sections);
  for (std::size_t i = 0; i < sections; ++i) {
    const auto& c = speaker_tables::small_speaker[i];
    design_[i] = {c[0], c[1], c[2], c[3], c[4]};
  }
}

void speaker_model::process(std::span<float> samples) noexcept {
  if (kind_ == kind::flat) {
    if (!samples.empty()) last_output_ = samples.back();
    return;
  }
  // Each section's last two inputs and outputs in registers over the block
  // (section k + 1's inputs are section k's outputs).
  static_assert(sections == 3);
  struct state {
    section s;
    double in, in_before, out, out_before;
    // The section's output for input x, and its histories moved on.
    double take(double x) {
      const double y =
          flushed(s.b0 * x + s.b1 * in + s.b2 * in_before - s.a1 * out - s.a2 * out_before);
      in_before = in;
      in = x;
      out_before = out;
      out = y;
      return y;
    }
  };
  state first{design_[0], history_[0][0], history_[0][1], history_[1][0], history_[1][1]};
  state second{design_[1], history_[1][0], history_[1][1], history_[2][0], history_[2][1]};
  state third{design_[2], history_[2][0], history_[2][1], history_[3][0], history_[3][1]};
  const std::size_t count = samples.size();
  if (count < 2) {
    for (float& sample : samples) {
      sample = static_cast<float>(third.take(second.take(first.take(sample))));
    }
  } else {
    // Skewed: a turn takes the first section to sample t, the second to
    // sample t - 1 and the third to t - 2, each on the output the section
    // before made in the turn before. The three depend only on that turn
    // and run side by side; each section still takes its samples in order.
    double from_first = first.take(samples[0]);
    double from_second = second.take(from_first);
    from_first = first.take(samples[1]);
    for (std::size_t t = 2; t < count; ++t) {
      const double made_first = first.take(samples[t]);
      const double made_second = second.take(from_first);
      samples[t - 2] = static_cast<float>(third.take(from_second));
      from_first = made_first;
      from_second = made_second;
    }
    const double made_second = second.take(from_first);
    samples[count - 2] = static_cast<float>(third.take(from_second));
    samples[count - 1] = static_cast<float>(third.take(made_second));
  }
  history_ = {{{first.in, first.in_before},
               {second.in, second.in_before},
               {third.in, third.in_before},
               {third.out, third.out_before}}};
  if (!samples.empty()) last_output_ = history_[sections][0];
}

bool speaker_model::quiet(float level) const noexcept {
  if (std::fabs(last_output_) >= level) return false;
  if (kind_ == kind::flat) return true;
  double largest = 0.0;
  for (const auto& pair : history_)
    largest = std::max({largest, std::fabs(pair[0]), std::fabs(pair[1])});
  return largest * free_response_bound < level;
}

void speaker_model::reset() noexcept {
  history_ = {};
  last_output_ = 0.0;
}

}  // namespace pc
