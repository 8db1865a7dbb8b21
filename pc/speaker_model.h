// What the listener hears of the speaker: the small cone's response, applied
// to the renderer's output (which has already lost its DC through the 15 Hz
// block). The cone of a PC's speaker is a few centimetres across in a
// cabinet with no baffle, so it radiates little below about 120 Hz and its
// mass rolls it off above about 5 kHz. The response commonly used to emulate
// such a speaker in a room is a third-order Butterworth high-pass at 120 Hz
// and a second-order Butterworth low-pass at 4.8 kHz; that is what `small`
// gives. `flat` gives the electrical signal as rendered.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace pc {

class speaker_model {
 public:
  enum class kind : std::uint8_t { small, flat };
  static constexpr kind default_kind = kind::small;

  // "small" or "flat"; anything else gives nullopt.
  static std::optional<kind> parse(std::string_view name);

  explicit speaker_model(kind k = default_kind);

  kind model() const { return kind_; }

  // Filters in place at 48 kHz; `flat` leaves the samples as they are.
  // Allocates nothing: it runs on the audio device's thread.
  void process(std::span<float> samples) noexcept;

  // True once the filter's state and output are all below `level` in
  // magnitude, so that zeros fed from here on give output below it.
  bool quiet(float level) const noexcept;

  // Back to rest: as new.
  void reset() noexcept;

 private:
  // One second-order section, a0 = 1: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
  struct section {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
  };
  static constexpr std::size_t sections = 3;

  kind kind_;
  std::array<section, sections> design_{};
  // The last two values into each section and out of the last one: section
  // k reads history_[k] and writes history_[k + 1].
  std::array<std::array<double, 2>, sections + 1> history_{};
  double last_output_ = 0.0;
};

}  // namespace pc
