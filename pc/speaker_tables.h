// The shape of the speaker's tables. Their values are worked out once when the
// programs are built, by the build machine's maths (pc/make_speaker_tables.cc),
// and compiled in as exact constants from the header it writes,
// "pc/speaker_table_values.h": every build of the renderer, the browser's
// included, uses the same bits whatever its own maths library would give.
#pragma once

#include <cstddef>

namespace pc::speaker_tables {

// The renderer's band-limited step: an edge at fraction phase / step_phases
// past a sample acts on step_taps samples around it.
inline constexpr int step_half_width = 16;
inline constexpr std::size_t step_taps = 2 * step_half_width;
inline constexpr std::size_t step_phases = 256;

// The small speaker's filter: three second-order sections.
inline constexpr std::size_t small_speaker_sections = 3;

}  // namespace pc::speaker_tables
