// sonolist-render as a program: the command line, the speaker's choice, the
// output file, the render and how the run ends. Exit codes: 0 written; 1 a
// usage error, a VOC file that cannot be found or read, an output that cannot
// be written, a sound too long for a WAV file; 5 a malformed VOC file, after
// the failure report on standard error. A terminating signal ends the run by
// that signal, the temporary file removed.
#pragma once

#include <cstdint>
#include <optional>

namespace render_program {

// `sample_limit` is the most samples written; without it, the WAV file's
// limit for the chosen format. Tests give a smaller one.
int run(int argc, const char* const* argv, std::optional<std::uint64_t> sample_limit = {});

}  // namespace render_program
