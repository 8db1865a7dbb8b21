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

double flushed(double value) {
  return std::fabs(value) < flush_below ? 0.0 : value;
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
  for (float& sample : samples) {
    double value = sample;
    for (std::size_t i = 0; i < sections; ++i) {
      const section& s = design_[i];
      auto& in = history_[i];
      const auto& out = history_[i + 1];
      const double y =
          flushed(s.b0 * value + s.b1 * in[0] + s.b2 * in[1] - s.a1 * out[0] - s.a2 * out[1]);
      in = {value, in[0]};
      value = y;
    }
    auto& last = history_[sections];
    last = {value, last[0]};
    sample = static_cast<float>(value);
  }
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
