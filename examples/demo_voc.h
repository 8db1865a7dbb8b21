// The bundled demo file, examples/demo.voc: a text, a short tune, a pause, a
// swoop at a second rate that goes on in a continuation block inside a repeat
// pair, another pause and a closing phrase, with markers between, so that
// listing it shows every kind of report line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace demo {

// Sample rates of the sounds, in samples per second. The swoop's rate is
// stored as the nearest time constant, which reads back as 10989.
inline constexpr std::int32_t tune_rate_hz = 8000;
inline constexpr std::int32_t swoop_rate_hz = 11025;

// The swoop rises in its own sound block and falls in a continuation block
// that starts at this sample.
inline constexpr std::size_t swoop_rise_samples = 8820;

// The sample bytes (unsigned 8-bit, 128 at rest). They are made with
// whole-number arithmetic only, so every build and machine makes the same
// bytes and the committed file can be checked against a fresh one.
std::vector<std::uint8_t> tune();
std::vector<std::uint8_t> swoop();
std::vector<std::uint8_t> closing();

// Writes the demo under `name` with VOC_IO, through the installed DOS services.
void write_demo(std::string_view name);

}  // namespace demo
