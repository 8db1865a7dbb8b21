// SONOLIST_RENDER.RENDER: a VOC file played through the same units as
// sonolist (the reader, HALVE, PC_SOUND and PC_CLOCK) on the emulated PC of
// the render harness, whose time runs only by the cost of the port accesses,
// so it renders faster than real time and alike on every run. The samples
// pass through the speaker model and come out from the first speaker edge
// until, after the last edge, the sound has decayed below 0.001. A silence
// lasts its full DURATION / 4096 s (no key cuts it short), a sound piece
// 2 x its converted bytes x PERIOD timer cycles; repeats are not repeated,
// markers and texts give nothing to hear. No operating-system call: the file
// is read through the installed DOS services.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string_view>

#include "dosio/dos_io.h"
#include "pc/speaker_model.h"
#include "render/wav_format.h"
#include "runtime/source_location.h"

namespace render {

// Where the rendered samples go, in order.
class sample_output {
 public:
  virtual ~sample_output() = default;
  virtual void write(std::span<const float> samples) = 0;
};

// Rendering would give more samples than the limit.
class too_long : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The level below which the end of the sound counts as decayed.
inline constexpr float decayed_level = 0.001f;

struct settings {
  pc::speaker_model::kind speaker = pc::speaker_model::default_kind;
  // At most this many samples are written; one more is too_long, raised
  // before any of them is handed to the output.
  std::uint64_t sample_limit = f32_max_samples;
  // Called after each block with the file being read, for a progress display.
  std::function<void(const DOS_IO::DOS_FILE&)> progress = nullptr;
};

// Renders the VOC file NAME into `output` and gives the number of samples
// written. A malformed file raises the reader's failure (the samples written
// until then are no complete sound); a name DOS cannot find, VOC_IO's
// NAME_ERROR.
std::uint64_t RENDER(std::string_view NAME, const settings& how, sample_output& output,
                     runtime::source_location caller = runtime::source_location::current());

}  // namespace render
