// The stream to the device stretched or squeezed by a fraction of a percent,
// so that the device's clock, not the host's, sets its pace. Each output
// frame is interpolated between the input samples by a windowed sinc of 16
// taps; the fractional position and the last inputs carry over from one call
// to the next, so a block's edge is like any other point of the stream.
#pragma once

#include <cstddef>
#include <span>

namespace pc {

class resampler {
 public:
  // Taps on each side of the output frame's position.
  static constexpr int half_width = 8;
  // The most input one call takes; longer spans go in pieces.
  static constexpr std::size_t piece = 256;

  resampler();

  // Builds the table of kernels (some 4 million instructions), which the
  // first call at a ratio other than 1 would otherwise wait for. Called at
  // the first sound: at start-up it would be most of a short run's time.
  static void prepare();

  // A new stream: the next input sample is the next output frame, and what
  // comes before it is taken as that sample's level held.
  void restart(float level);

  // The output frames for `in` at `ratio` output frames per input sample
  // (0.9 to 1.1), written to the front of `out`; gives their count. The last
  // `half_width` inputs wait for the inputs after them. `out` holds at least
  // most_output(in.size()).
  std::size_t process(std::span<const float> in, double ratio, std::span<float> out);
  static constexpr std::size_t most_output(std::size_t input) { return input + input / 8 + 2; }

  // The last input sample taken.
  float last_input() const { return buffer_[held_ - 1]; }

 private:
  static constexpr std::size_t taps = 2 * half_width;

  std::size_t process_piece(std::span<const float> in, double step, float* out);

  // Inputs from the first one the next output frame needs, and that frame's
  // position among them: the sample before it and the fraction past it.
  float buffer_[taps + piece] = {};
  std::size_t held_ = half_width;
  std::size_t at_ = half_width;
  double fraction_ = 0.0;
};

}  // namespace pc
