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
#include <memory>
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

// The emulated PC of a render, with the speaker model and the file's start at
// the first speaker edge and end where the sound has decayed, for a caller
// that runs the units on it itself (RENDER below; the browser's player runs
// the whole program on it).
class emulation {
 public:
  emulation(const settings& how, sample_output& output);
  ~emulation();
  emulation(const emulation&) = delete;
  emulation& operator=(const emulation&) = delete;

  // Installs its ports; the units start up on them.
  void install_ports();
  std::uint64_t cycles();
  // `count` cycles pass with the ports untouched, as in a silence.
  void idle(std::uint64_t count);
  // The output's sample at the current emulated time: 0 until the first
  // edge, since the output starts there.
  std::uint64_t place();
  // Lets the sound come to rest and gives the number of samples written;
  // nothing plays afterwards.
  std::uint64_t finish();

 private:
  struct parts;
  std::unique_ptr<parts> parts_;
};

// A silence of `duration_4096ths` (a silence block's DURATION) in cycles of
// the emulated timer, rounded to the nearest; none when it is not positive.
std::uint64_t silence_cycles(std::int32_t duration_4096ths);

// Renders the VOC file NAME into `output` and gives the number of samples
// written. A malformed file raises the reader's failure (the samples written
// until then are no complete sound); a name DOS cannot find, VOC_IO's
// NAME_ERROR.
std::uint64_t RENDER(std::string_view NAME, const settings& how, sample_output& output,
                     runtime::source_location caller = runtime::source_location::current());

}  // namespace render
