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
// sample n0 - W + 1 + j (speaker_tables::step_values). The sums go `lanes`
// samples at a time.
constexpr int lanes = 16;
// A tile's lanes as one value, and its bits.
typedef float sixteen __attribute__((vector_size(64)));
typedef std::uint32_t sixteen_bits __attribute__((vector_size(64)));
static_assert(lanes == 16 && taps == 2 * lanes);

struct step_table {
  const std::array<float, (phases + 1)* taps>& value = speaker_tables::step_values;
  std::vector<float> difference;  // to the next phase's row

  step_table() : difference(phases * taps) {
    for (std::size_t i = 0; i < difference.size(); ++i) difference[i] = value[i + taps] - value[i];
  }
};

const step_table& table() {
  static const step_table instance;
  return instance;
}

}  // namespace

// With AVX-512 or AVX2 where the processor has them, the loops below run
// sixteen or eight lanes at once; a processor family without those clones
// (the browser's) takes the plain code, and so does clang (the fuzz targets'
// compiler), which takes clones only on a function's first declaration.
#if defined(__x86_64__) && !defined(__clang__)
#define SONOLIST_WIDE_LANES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define SONOLIST_WIDE_LANES
#endif

void speaker_renderer::warm() {
  const step_table& steps = table();
  constexpr std::size_t line_floats = 64 / sizeof(float);
  for (std::size_t i = 0; i < steps.value.size(); i += line_floats) {
    __builtin_prefetch(&steps.value[i]);
  }
  for (std::size_t i = 0; i < steps.difference.size(); i += line_floats) {
    __builtin_prefetch(&steps.difference[i]);
  }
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

// Where each of `count` edges falls: the sample at or before it, the step
// table's row and the weight of the next row, from the edges' cycles.
// Within a batch the edges lie close together, so their places are taken
// from the first one's in 32-bit arithmetic, a loop the vector unit runs
// many edges at a time, with the same whole numbers as 64-bit division.
SONOLIST_WIDE_LANES void speaker_renderer::place_edges(const std::uint64_t* cycles,
                                                       std::size_t count, placed_edges& placed) {
  std::array<std::uint32_t, batch> sample_offset;
  std::array<std::uint32_t, batch> phase;
  std::array<std::uint32_t, batch> left_over;
  // The offsets below stay within 32 bits for edges this close.
  constexpr std::uint64_t close =
      (std::uint64_t{0xFFFFFFFF} - cycles_per_2400_samples) / samples_per_59659_cycles;
  const std::uint64_t origin = cycles[0] * samples_per_59659_cycles;
  const std::uint64_t origin_sample = origin / cycles_per_2400_samples;
  const auto origin_fraction = static_cast<std::uint32_t>(origin % cycles_per_2400_samples);
  if (cycles[count - 1] - cycles[0] > close) {
    // Far apart (after a port side held up, in real time): one by one.
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t scaled = cycles[i] * samples_per_59659_cycles;
      const std::uint64_t position = scaled % cycles_per_2400_samples * phases;
      placed.sample[i] = scaled / cycles_per_2400_samples;
      placed.phase[i] = position / cycles_per_2400_samples;
      placed.weight[i] = static_cast<float>(position % cycles_per_2400_samples) /
                         static_cast<float>(cycles_per_2400_samples);
    }
    return;
  }
  constexpr auto divisor = static_cast<std::uint32_t>(cycles_per_2400_samples);
  constexpr auto scale = static_cast<std::uint32_t>(samples_per_59659_cycles);
  constexpr auto rows_per_sample = static_cast<std::uint32_t>(phases);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t scaled =
        origin_fraction + static_cast<std::uint32_t>(cycles[i] - cycles[0]) * scale;
    const std::uint32_t whole = scaled / divisor;
    const std::uint32_t position = (scaled - whole * divisor) * rows_per_sample;
    const std::uint32_t row = position / divisor;
    sample_offset[i] = whole;
    phase[i] = row;
    left_over[i] = position - row * divisor;
  }
  for (std::size_t i = 0; i < count; ++i) {
    placed.weight[i] =
        static_cast<float>(left_over[i]) / static_cast<float>(cycles_per_2400_samples);
  }
  for (std::size_t i = 0; i < count; ++i) placed.sample[i] = origin_sample + sample_offset[i];
  for (std::size_t i = 0; i < count; ++i) placed.phase[i] = phase[i];
}

void speaker_renderer::toggle(std::span<const std::uint64_t> cycles) {
  placed_edges placed;
  while (!cycles.empty()) {
    const std::size_t count = std::min(cycles.size(), batch);
    place_edges(cycles.data(), count, placed);
    // The edges come in time order: none is behind if the first is not, and
    // they are one group if the first and the last are close enough.
    if (placed.sample[0] + 1 < next_) {
      for (std::size_t i = 0; i < count; ++i) {
        // An edge behind what has been handed out already (a port side that
        // ran late: the whole process was stopped in a sound) takes the
        // first place still open: each edge flips the speaker's state, so
        // none is lost, and nothing is written before the pending samples.
        if (placed.sample[i] + 1 < next_) {
          placed.sample[i] = next_ - 1;
          placed.phase[i] = 0;
          placed.weight[i] = 0.0f;
        }
      }
    }
    if (placed.sample[count - 1] - placed.sample[0] <= group_samples) {
      add_steps(placed, 0, count);
    } else {
      for (std::size_t i = 0; i < count;) {
        std::size_t end = i + 1;
        while (end < count && placed.sample[end] - placed.sample[i] <= group_samples) ++end;
        add_steps(placed, i, end);
        i = end;
      }
    }
    cycles = cycles.subspan(count);
  }
}

void speaker_renderer::add_steps(const placed_edges& placed, std::size_t first_edge,
                                 std::size_t end) {
  const std::int64_t first = static_cast<std::int64_t>(placed.sample[first_edge]) + 1 - half_width;
  if (first > static_cast<std::int64_t>(next_)) render_until(static_cast<std::uint64_t>(first));
  if (static_cast<std::int64_t>(next_) > first) {
    // Near the start of the stream, where the first taps fall before it.
    for (std::size_t e = first_edge; e < end; ++e) {
      add_step({placed.sample[e], placed.phase[e], placed.weight[e]});
    }
    return;
  }
  const std::uint64_t from = static_cast<std::uint64_t>(first);
  const std::uint64_t last_sample = placed.sample[end - 1];
  make_room(last_sample + half_width + lanes);
  const bool gap = add_taps(placed, first_edge, end, from);
  const bool toggles = ((end - first_edge) & 1) != 0;
  if (!gap) {
    // No edge reaches past the settling of the one before it: the group's
    // samples before the last reach are rendered together.
    high_ = high_ != toggles;
    settled_from_ = last_sample + half_width + 1;
    render_until(last_sample + 1 - half_width);
    return;
  }
  // The samples before an edge's reach are final (its taps and every later
  // edge's lie beyond them), and none of them reads its level change or a
  // later edge's, which lie past its reach. So they are rendered together
  // once the group is done, except where a block could start in silence
  // before an edge's reach (past the last edge's settling, which takes a
  // gap between edges longer than the kernel): there they are rendered in
  // the edge's turn, so that the silence is found where it would be found
  // edge by edge.
  std::uint64_t rendered = next_;  // what edge by edge would have rendered
  std::uint64_t settled_from = settled_from_;
  for (std::size_t e = first_edge; e < end; ++e) {
    const std::uint64_t reach = placed.sample[e] + 1 - half_width;
    if (reach > settled_from) {
      settled_from_ = settled_from;
      render_until(rendered);
      render_until(reach);
    }
    rendered = std::max(rendered, reach);
    settled_from = placed.sample[e] + half_width + 1;
  }
  high_ = high_ != toggles;
  settled_from_ = settled_from;
  render_until(rendered);
}

// Every sample from `from` on takes the taps of the edges in their
// order, as one edge after the other would add them, the sum kept in
// registers for `lanes` samples at a time. Each edge's step is worked out
// once, as add_step() works it out, its sign applied (a falling edge's step
// with the sign bit flipped: added, it is the step subtracted, to the bit),
// with `lanes` zeros on either side: a tile reads the lanes of it that fall
// on its samples. A lane past an edge's reach adds a zero, which leaves any
// sum as it was (none is -0).
SONOLIST_WIDE_LANES bool speaker_renderer::add_taps(const placed_edges& placed,
                                                    std::size_t first_edge, std::size_t end,
                                                    std::uint64_t from) {
  const step_table& steps = table();
  const std::uint64_t* const sample = &placed.sample[first_edge];
  const std::uint64_t* const phase = &placed.phase[first_edge];
  const float* const weight = &placed.weight[first_edge];
  const std::size_t count = end - first_edge;
  static_assert(step_lanes == lanes);
  auto& step = steps_;
  std::array<std::int64_t, batch> reach;
  // The level changes are whole numbers of a few units, which a float sums
  // exactly in any order: each sample's are added up as its edges come, and
  // its entry written with the sum so far, without a branch on where a
  // sample's edges end. Only the first edge's sample can hold a change
  // already (an edge of an earlier batch); the later ones are untouched.
  const std::uint64_t first_change = sample[0] + 1;
  const float first_before = level_change_[first_change - base_];
  std::uint64_t changing = first_change;
  int change = 0;
  bool gap = from > settled_from_;
  for (std::size_t e = 0; e < count; ++e) {
    reach[e] = static_cast<std::int64_t>(sample[e]) + 1 - half_width;
    // Edges alternate: the sign bit and the level's step from the parity.
    const auto falling = static_cast<std::uint32_t>(high_) ^ static_cast<std::uint32_t>(e & 1);
    const std::uint32_t sign = falling << 31;
    const std::uint64_t at = sample[e] + 1;
    change = (at == changing ? change : 0) + 1 - 2 * static_cast<int>(falling);
    changing = at;
    level_change_[at - base_] =
        (at == first_change ? first_before : 0.0f) + static_cast<float>(change);
    if (e > 0) gap = gap || sample[e] - sample[e - 1] > 2 * half_width;
    // The difference to the next row is the same float subtraction as the
    // difference table's, and the rows alone are half the lines to read.
    const float* value = &steps.value[phase[e] * taps];
    float* out = step[e].data();
    for (int half = 0; half < 2; ++half) {
      sixteen here, next;
      std::memcpy(&here, value + half * lanes, sizeof here);
      std::memcpy(&next, value + taps + half * lanes, sizeof next);
      const sixteen taps_here = here + weight[e] * (next - here);
      sixteen_bits bits;
      std::memcpy(&bits, &taps_here, sizeof bits);
      bits ^= sign;
      std::memcpy(out + lanes + half * lanes, &bits, sizeof bits);
    }
  }
  // The tiles from `from` on, `lanes` samples each: an edge's taps fall on
  // three neighbouring tiles (two and zeros on the third where its reach
  // starts a tile), whose sums are kept in registers while edges reach them,
  // three chains of additions side by side, and handed back to the window
  // as the edges move past them.
  float* const tiles = &residual_[from - base_];
  const auto load = [&](sixteen& sum, std::int64_t tile) {
    std::memcpy(&sum, tiles + tile * lanes, sizeof sum);
  };
  const auto store = [&](std::int64_t tile, const sixteen& sum) {
    std::memcpy(tiles + tile * lanes, &sum, sizeof sum);
  };
  std::int64_t tile = 0;
  sixteen first, second, third;
  load(first, 0);
  load(second, 1);
  load(third, 2);
  for (std::size_t e = 0; e < count; ++e) {
    std::int64_t shift = reach[e] - static_cast<std::int64_t>(from) - tile * lanes;
    while (shift >= lanes) {
      store(tile, first);
      first = second;
      second = third;
      ++tile;
      load(third, tile + 2);
      shift -= lanes;
    }
    const float* taps_here = &step[e][static_cast<std::size_t>(lanes - shift)];
    sixteen part;
    std::memcpy(&part, taps_here, sizeof part);
    first += part;
    std::memcpy(&part, taps_here + lanes, sizeof part);
    second += part;
    std::memcpy(&part, taps_here + 2 * lanes, sizeof part);
    third += part;
  }
  store(tile, first);
  store(tile + 1, second);
  store(tile + 2, third);
  return gap;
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
    // Silence begins only at a block's start: the rest of this block at once.
    render_run(end);
  }
  // The rest of a block that has to wait for its last samples.
  while (next_ < end) render_run(end);
}

// Samples from next_ on, up to `end`, the end of the block or the end of the
// window, whichever comes first, the filter's state in registers.
void speaker_renderer::render_run(std::uint64_t end) {
  if (next_ - base_ >= window) make_room(next_);
  const std::size_t at = next_ - base_;
  std::size_t count = std::min<std::uint64_t>(end - next_, window - at);
  count = std::min(count, block_samples - block_fill_);
  float* level_change = &level_change_[at];
  float* residual = &residual_[at];
  float* block = &block_[block_fill_];
  double level = level_;
  double last_input = last_input_;
  double output = output_;
  for (std::size_t i = 0; i < count; ++i) {
    level += level_change[i];
    level_change[i] = 0.0f;
    const double input = level + residual[i];
    residual[i] = 0.0f;
    output = input - last_input + high_pass_pole * output;
    // Far below the float output's resolution: let the filter come to rest.
    if (std::fabs(output) < 1e-12) [[unlikely]] {
      output = 0.0;
    }
    last_input = input;
    block[i] = static_cast<float>(output);
  }
  level_ = level;
  last_input_ = last_input;
  output_ = output;
  next_ += count;
  block_fill_ += count;
  if (block_fill_ == block_samples) hand_on_block();
}

void speaker_renderer::hand_on_block() {
  sink_.write(block_first_, std::span<const float>(block_.data(), block_fill_),
              next_ >= settled_from_);
  block_fill_ = 0;
  block_first_ = next_;
}

}  // namespace pc
