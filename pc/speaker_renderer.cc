#include "pc/speaker_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "pc/speaker_table_values.h"
#include "pc/speaker_tables.h"
#include "pc/timer_channel.h"

namespace pc {
namespace {

constexpr int half_width = speaker_renderer::kernel_half_width;
constexpr int taps = 2 * half_width;
// Phases of the step table per sample, linearly interpolated in between:
// the interpolation error stays below 1e-6 of full scale per edge.
constexpr std::uint64_t phases = speaker_tables::step_phases;
static_assert(half_width == speaker_tables::step_half_width);

// 1,193,180 / 48,000 reduced: sample n lies at cycle n * 59659 / 2400.
constexpr std::uint64_t cycles_per_2400_samples = 59659;
constexpr std::uint64_t samples_per_59659_cycles = 2400;

// For an edge at fraction f = phase / phases past sample n0, tap j acts on
// sample n0 - W + 1 + j (speaker_tables::step_values).
// The rows again with `lanes` zeros on either side, so that the taps for
// `lanes` neighbouring samples are one read, zero where the step does not reach.
// A row's zeros after it are the next row's before it: the table is a quarter
// smaller, and a render that wakes into a cold cache waits for fewer of its
// lines. The sums go `lanes` samples at a time.
constexpr int lanes = 16;
constexpr int padded_taps = taps + lanes;  // from one row's start to the next
// All phases and the one past the last, whose row the last interpolates to.
constexpr std::size_t padded_size = (phases + 1) * padded_taps + lanes;
// Eight lanes as one value, two of them to a tile.
typedef float eight __attribute__((vector_size(32)));
static_assert(lanes == 16);

struct step_table {
  const std::array<float, (phases + 1)* taps>& value = speaker_tables::step_values;
  std::vector<float> difference;  // to the next phase's row
  // Only the values: a difference to the next row is the same float
  // subtraction at the time of use, and the table half the size.
  std::vector<float> padded_value = std::vector<float>(padded_size, 0.0f);

  step_table() : difference(phases * taps) {
    for (std::size_t i = 0; i < difference.size(); ++i) difference[i] = value[i + taps] - value[i];
    for (std::uint64_t phase = 0; phase <= phases; ++phase) {
      std::copy_n(&value[phase * taps], taps, &padded_value[phase * padded_taps + lanes]);
    }
  }
};

const step_table& table() {
  static const step_table instance;
  return instance;
}

}  // namespace

void speaker_renderer::warm() {
  const std::vector<float>& rows = table().padded_value;
  constexpr std::size_t line_floats = 64 / sizeof(float);
  for (std::size_t i = 0; i < rows.size(); i += line_floats) __builtin_prefetch(&rows[i]);
}

const double speaker_renderer::high_pass_pole = speaker_tables::high_pass_pole;

std::uint64_t speaker_renderer::sample_at(std::uint64_t cycle) {
  return cycle * samples_per_59659_cycles / cycles_per_2400_samples;
}

speaker_renderer::speaker_renderer(sample_sink& sink, std::uint64_t start)
    : sink_(sink),
      next_(sample_at(start)),
      settled_from_(next_),
      base_(next_),
      block_first_(next_) {}

void speaker_renderer::prepare() {
  table();
}

void speaker_renderer::toggle(std::span<const std::uint64_t> cycles) {
  std::array<placed_edge, batch> placed;
  while (!cycles.empty()) {
    const std::size_t count = std::min(cycles.size(), batch);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t scaled = cycles[i] * samples_per_59659_cycles;
      const std::uint64_t fraction = scaled % cycles_per_2400_samples;
      const std::uint64_t position = fraction * phases;
      placed[i] = {scaled / cycles_per_2400_samples, position / cycles_per_2400_samples,
                   static_cast<float>(position % cycles_per_2400_samples) /
                       static_cast<float>(cycles_per_2400_samples)};
      // An edge behind what has been handed out already (a port side that ran
      // late: the whole process was stopped in a sound) takes the first place
      // still open: each edge flips the speaker's state, so none is lost, and
      // nothing is written before the pending samples.
      if (placed[i].sample + 1 < next_) placed[i] = {next_ - 1, 0, 0.0f};
    }
    for (std::size_t i = 0; i < count;) {
      std::size_t end = i + 1;
      while (end < count && placed[end].sample - placed[i].sample <= group_samples) ++end;
      add_steps(std::span<const placed_edge>(placed.data() + i, end - i));
      i = end;
    }
    cycles = cycles.subspan(count);
  }
}

void speaker_renderer::add_steps(std::span<const placed_edge> edges) {
  const std::int64_t first = static_cast<std::int64_t>(edges.front().sample) + 1 - half_width;
  if (first > static_cast<std::int64_t>(next_)) render_until(static_cast<std::uint64_t>(first));
  if (static_cast<std::int64_t>(next_) > first) {
    // Near the start of the stream, where the first taps fall before it.
    for (const placed_edge& edge : edges) add_step(edge);
    return;
  }
  const std::uint64_t from = static_cast<std::uint64_t>(first);
  const std::uint64_t last = edges.back().sample + half_width;
  make_room(last + lanes);
  add_taps(edges, from, last);
  // What each edge does besides its taps, in its turn: the samples before
  // its reach are final (its taps and every later edge's lie beyond them).
  for (const placed_edge& edge : edges) {
    const std::int64_t reach = static_cast<std::int64_t>(edge.sample) + 1 - half_width;
    if (reach > static_cast<std::int64_t>(next_)) render_until(static_cast<std::uint64_t>(reach));
    level_change_[edge.sample + 1 - base_] += high_ ? -1.0f : 1.0f;
    high_ = !high_;
    settled_from_ = edge.sample + half_width + 1;
  }
}

// Every sample from `from` to `last` takes the taps of the edges in their
// order, as one edge after the other would add them, the sum kept in
// registers for `lanes` samples at a time. A lane past an edge's reach adds
// a zero, which leaves any sum as it was (none is -0). With AVX2 where the
// processor has it, the same operations eight lanes at once; a processor
// family without those clones (the browser's) takes the plain code, and so
// does clang (the fuzz targets' compiler), which takes clones only on a
// function's first declaration.
#if defined(__x86_64__) && !defined(__clang__)
#define SONOLIST_WIDE_LANES __attribute__((target_clones("avx2", "default")))
#else
#define SONOLIST_WIDE_LANES
#endif
SONOLIST_WIDE_LANES void speaker_renderer::add_taps(std::span<const placed_edge> edges,
                                                    std::uint64_t from, std::uint64_t last) {
  const step_table& steps = table();
  // Where each edge's padded rows start, less its reach, so that the taps
  // for the samples from k on are at k plus this.
  std::array<std::int64_t, batch> rows;
  std::array<std::int64_t, batch> reach;
  for (std::size_t e = 0; e < edges.size(); ++e) {
    reach[e] = static_cast<std::int64_t>(edges[e].sample) + 1 - half_width;
    rows[e] = static_cast<std::int64_t>(edges[e].phase * padded_taps + lanes) - reach[e];
  }
  // The edges rise and fall in turn. A step of -1 times the taps is the taps
  // subtracted, to the bit.
  const bool first_falls = high_;
  std::size_t lowest = 0;
  for (std::uint64_t k = from; k <= last; k += lanes) {
    const auto at = static_cast<std::int64_t>(k);
    float* target = &residual_[k - base_];
    eight low, high;
    std::memcpy(&low, target, sizeof low);
    std::memcpy(&high, target + 8, sizeof high);
    while (lowest < edges.size() && reach[lowest] + taps <= at) ++lowest;
    for (std::size_t e = lowest; e < edges.size() && reach[e] < at + lanes; ++e) {
      const auto offset = static_cast<std::size_t>(rows[e] + at);
      const float* value = &steps.padded_value[offset];
      const float* next = value + padded_taps;
      const float weight = edges[e].weight;
      eight value_low, value_high, next_low, next_high;
      std::memcpy(&value_low, value, sizeof value_low);
      std::memcpy(&value_high, value + 8, sizeof value_high);
      std::memcpy(&next_low, next, sizeof next_low);
      std::memcpy(&next_high, next + 8, sizeof next_high);
      const eight step_low = value_low + weight * (next_low - value_low);
      const eight step_high = value_high + weight * (next_high - value_high);
      if (((e & 1) != 0) == first_falls) {
        low += step_low;
        high += step_high;
      } else {
        low -= step_low;
        high -= step_high;
      }
    }
    std::memcpy(target, &low, sizeof low);
    std::memcpy(target + 8, &high, sizeof high);
  }
}

void speaker_renderer::add_step(const placed_edge& edge) {
  const std::uint64_t n0 = edge.sample;
  // The edge reaches samples n0 - W + 1 to n0 + W; those before are final.
  const std::int64_t first = static_cast<std::int64_t>(n0) + 1 - half_width;
  if (first > static_cast<std::int64_t>(next_)) render_until(static_cast<std::uint64_t>(first));
  make_room(n0 + half_width);

  const float delta = high_ ? -1.0f : 1.0f;
  high_ = !high_;
  level_change_[n0 + 1 - base_] += delta;

  const float weight = edge.weight;
  const step_table& steps = table();
  const float* value = &steps.value[edge.phase * taps];
  const float* difference = &steps.difference[edge.phase * taps];
  const std::int64_t skipped = static_cast<std::int64_t>(next_) - first;
  if (skipped > 0) {
    // Near the start of the stream the first taps fall before it.
    for (std::int64_t j = skipped; j < taps; ++j) {
      residual_[static_cast<std::uint64_t>(first + j) - base_] +=
          delta * (value[j] + weight * difference[j]);
    }
  } else {
    float* target = &residual_[static_cast<std::uint64_t>(first) - base_];
    for (int j = 0; j < taps; ++j) target[j] += delta * (value[j] + weight * difference[j]);
  }
  settled_from_ = n0 + half_width + 1;
}

void speaker_renderer::advance_to(std::uint64_t cycle) {
  const std::uint64_t limit = sample_at(cycle) + 1;
  if (limit <= static_cast<std::uint64_t>(half_width)) return;
  render_until(limit - half_width);
}

void speaker_renderer::finish(std::uint64_t cycle) {
  render_until(std::max(sample_at(cycle), settled_from_) + 1);
  if (block_fill_ > 0) hand_on_block();
}

void speaker_renderer::make_room(std::uint64_t last) {
  if (last - base_ < window) return;
  // Only samples from next_ on are pending; they span at most 2W + 1.
  const std::size_t offset = std::min<std::uint64_t>(next_ - base_, window);
  const std::size_t keep = window - offset;
  const auto from = static_cast<std::ptrdiff_t>(offset);
  const auto kept = static_cast<std::ptrdiff_t>(keep);
  std::copy(residual_.begin() + from, residual_.end(), residual_.begin());
  std::copy(level_change_.begin() + from, level_change_.end(), level_change_.begin());
  std::fill(residual_.begin() + kept, residual_.end(), 0.0f);
  std::fill(level_change_.begin() + kept, level_change_.end(), 0.0f);
  base_ = next_;
}

void speaker_renderer::render_until(std::uint64_t end) {
  while (next_ < end) {
    // A speaker at rest with the filter at 0: whole blocks of exact silence.
    if (block_fill_ == 0 && next_ >= settled_from_ && output_ == 0.0 && last_input_ == level_) {
      const std::uint64_t whole = (end - next_) / block_samples * block_samples;
      if (whole == 0) break;
      sink_.silence(next_, whole);
      next_ += whole;
      block_first_ = next_;
      continue;
    }
    if (next_ - base_ >= window) make_room(next_);
    render_one();
  }
  // The rest of a block that has to wait for its last samples.
  while (next_ < end) {
    if (next_ - base_ >= window) make_room(next_);
    render_one();
  }
}

void speaker_renderer::render_one() {
  const std::size_t at = next_ - base_;
  level_ += level_change_[at];
  level_change_[at] = 0.0f;
  const double input = level_ + residual_[at];
  residual_[at] = 0.0f;
  output_ = input - last_input_ + high_pass_pole * output_;
  // Far below the float output's resolution: let the filter come to rest.
  if (std::fabs(output_) < 1e-12) output_ = 0.0;
  last_input_ = input;
  block_[block_fill_++] = static_cast<float>(output_);
  ++next_;
  if (block_fill_ == block_samples) hand_on_block();
}

void speaker_renderer::hand_on_block() {
  sink_.write(block_first_, std::span<const float>(block_.data(), block_fill_),
              next_ >= settled_from_);
  block_fill_ = 0;
  block_first_ = next_;
}

}  // namespace pc
