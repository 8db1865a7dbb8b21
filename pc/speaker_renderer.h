// The speaker as sound: every change of the speaker bit at its emulated time
// becomes a band-limited step between -0.5 and +0.5, sampled at 48 kHz, then
// a DC-blocking high-pass removes the level the cone rests at. Pure and
// deterministic: the same edges give the same samples, whatever the batches.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "pc/sample_sink.h"

namespace pc {

class speaker_renderer {
 public:
  // Half the kernel's length, in samples: long enough that the carrier's
  // harmonics fold back below -100 dBFS (see the quality benchmark).
  static constexpr int kernel_half_width = 16;
  static constexpr std::size_t block_samples = 256;
  // The filter's pole: a cut-off of 15 Hz at 48 kHz, exp(-2 pi 15 / 48000).
  static const double high_pass_pole;

  // The speaker starts at rest (bit 1 clear) at emulated cycle `start`.
  speaker_renderer(sample_sink& sink, std::uint64_t start);

  // The speaker bit changes at `cycle`; edges come in time order.
  void toggle(std::uint64_t cycle) { toggle(std::span<const std::uint64_t>(&cycle, 1)); }
  // The same for each of `cycles` in turn. Where each edge falls between
  // the samples is worked out for a batch first, so that those divisions
  // overlap rather than wait on one another.
  void toggle(std::span<const std::uint64_t> cycles);
  // Hands on every whole block that no edge at or after `cycle` can change.
  void advance_to(std::uint64_t cycle);
  // The first sample not yet handed on.
  std::uint64_t handed_on_until() const { return block_first_; }
  // The end: renders up to `cycle` and the kernel's tail, and hands on the
  // last, partial block. No edge may follow.
  void finish(std::uint64_t cycle);

  // Builds the table of band-limited steps (some 27 million instructions), so
  // that the first edge does not wait for it. Called at the first sound rather
  // than at start-up, where it would be most of a short run's time.
  static void prepare();
  // Asks for the step table's lines at once, so that a render that wakes
  // into a cold cache waits for them together rather than one by one.
  static void warm();

  // Sample number of an emulated time: the sample at or before it.
  static std::uint64_t sample_at(std::uint64_t cycle);

 private:
  static constexpr int taps = 2 * kernel_half_width;
  static constexpr std::size_t window = 2048;

  // An edge's place: the sample at or before it, the step table's row and
  // the weight of the next row.
  struct placed_edge {
    std::uint64_t sample;
    std::uint64_t phase;
    float weight;
  };
  static constexpr std::size_t batch = 64;
  // The most samples between the first and the last edge of a group whose
  // taps are added together.
  static constexpr std::uint64_t group_samples = 256;

  // A batch's places, each part in an array of its own; edge i is
  // {sample[i], phase[i], weight[i]}.
  struct placed_edges {
    std::array<std::uint64_t, batch> sample;
    std::array<std::uint64_t, batch> phase;
    std::array<float, batch> weight;
  };

  static void place_edges(const std::uint64_t* cycles, std::size_t count, placed_edges& placed);
  void add_step(const placed_edge& edge);
  // The edges from `first` up to `end` of `placed`, in their order.
  void add_steps(const placed_edges& placed, std::size_t first, std::size_t end);
  // Adds their taps and level changes; tells whether an edge reaches past
  // the settling of the one before it.
  bool add_taps(const placed_edges& placed, std::size_t first, std::size_t end, std::uint64_t from);
  void render_until(std::uint64_t end);
  void render_run(std::uint64_t end);
  void hand_on_block();
  void make_room(std::uint64_t last);

  sample_sink& sink_;
  bool high_ = false;
  double level_ = -0.5;       // the naive speaker level of the next sample
  double last_input_ = -0.5;  // the high-pass filter's state
  double output_ = 0.0;
  std::uint64_t next_ = 0;          // the next sample to render
  std::uint64_t settled_from_ = 0;  // no residual of any edge from here on

  // Pending contributions for samples from `base_` on: the residual of each
  // band-limited step against the naive step, and the naive level changes.
  std::uint64_t base_ = 0;
  std::array<float, window> residual_{};
  std::array<float, window> level_change_{};

  std::array<float, block_samples> block_{};

  // A group's edges' steps, each with its sign and with `step_lanes` zeros on
  // either side, for add_taps(); the zeros stay as they are.
  static constexpr int step_lanes = 16;
  alignas(64) std::array<std::array<float, taps + 2 * step_lanes>, batch> steps_{};
  std::size_t block_fill_ = 0;
  std::uint64_t block_first_ = 0;
};

}  // namespace pc
