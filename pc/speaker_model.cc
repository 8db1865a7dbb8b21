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
  // The sections' histories in registers over the block: section k reads
  // in_k and out_k, and section k's output is section k + 1's input.
  static_assert(sections == 3);
  const section first = design_[0], second = design_[1], third = design_[2];
  double in_0 = history_[0][0], in_0_before = history_[0][1];
  double in_1 = history_[1][0], in_1_before = history_[1][1];
  double in_2 = history_[2][0], in_2_before = history_[2][1];
  double out = history_[3][0], out_before = history_[3][1];
  for (float& sample : samples) {
    const double x = sample;
    const double y_0 = flushed(first.b0 * x + first.b1 * in_0 + first.b2 * in_0_before -
                               first.a1 * in_1 - first.a2 * in_1_before);
    in_0_before = in_0;
    in_0 = x;
    const double y_1 = flushed(second.b0 * y_0 + second.b1 * in_1 + second.b2 * in_1_before -
                               second.a1 * in_2 - second.a2 * in_2_before);
    in_1_before = in_1;
    in_1 = y_0;
    const double y_2 = flushed(third.b0 * y_1 + third.b1 * in_2 + third.b2 * in_2_before -
                               third.a1 * out - third.a2 * out_before);
    in_2_before = in_2;
    in_2 = y_1;
    out_before = out;
    out = y_2;
    sample = static_cast<float>(y_2);
  }
  history_ = {{{in_0, in_0_before}, {in_1, in_1_before}, {in_2, in_2_before}, {out, out_before}}};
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
