// sonolist-render as a program: the command line, the speaker's choice, the
// header pass, the render into the output and how the run ends. Exit codes:
// 0 written; 1 a usage error, a VOC file that cannot be found or read, an
// output that cannot be written, a sound too long for a WAV file; 5 a
// malformed VOC file, after the failure report on standard error. A
// terminating signal ends the run by that signal, the temporary file removed.
// The VOC file is read through the installed DOS services; all else that
// touches the system comes through `system`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "pc/render_output.h"

namespace render {

// The host's providers.
struct system {
  pc::output_files& output;
  pc::input_probe& input;
  pc::standard_streams& streams;
  // The progress display of one render, made as it starts.
  std::function<std::unique_ptr<pc::progress_display>()> progress;
  // Standard output was closed at start (a stand-in holds its number).
  bool standard_output_closed = false;
};

// `sample_limit` is the most samples written; without it, the WAV file's
// limit for the chosen format. Tests give a smaller one.
int run(int argc, const char* const* argv, const system& host,
        std::optional<std::uint64_t> sample_limit = {});

}  // namespace render
