// sonolist-render's command line, as pure logic:
//
//   sonolist-render [--speaker=small|flat] [--format=f32|s16] FILE OUT.wav
//   sonolist-render --help | --version
//
// "--speaker VALUE" and "--format VALUE" are accepted as well, and "--" ends the options.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pc/speaker_model.h"
#include "render/wav_format.h"

namespace render {

enum class action { render, help, version, usage_error };

struct request {
  action what = action::usage_error;
  std::string input;
  std::string output;  // "-": standard output
  std::optional<pc::speaker_model::kind> speaker;
  encoding format = encoding::f32;
  std::string error;  // for usage_error: what was wrong, one line
};

// The arguments after the program's name.
request parse(std::span<const std::string_view> arguments);

// The speaker model of a run: the option's, else SONOLIST_SPEAKER's when it
// names one (`environment_value` null when it is not set), else the default.
// A value that names none sets `warning` to the line to show.
pc::speaker_model::kind choose_speaker(std::optional<pc::speaker_model::kind> from_option,
                                       const char* environment_value, std::string& warning);

// The text of --help.
std::string_view usage();

}  // namespace render
