#include "render/command.h"

#include <vector>

namespace render_command {
namespace {

constexpr std::string_view speaker_option = "--speaker";

request asking(action what) {
  request result;
  result.what = what;
  return result;
}

request usage_error(std::string message) {
  request result = asking(action::usage_error);
  result.error = std::move(message);
  return result;
}

bool take_speaker(std::string_view value, request& into) {
  into.speaker = pc::speaker_model::parse(value);
  return into.speaker.has_value();
}

}  // namespace

request parse(std::span<const std::string_view> arguments) {
  request result = asking(action::render);
  std::vector<std::string_view> names;
  bool options_done = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view word = arguments[i];
    if (options_done || word == "-" || !word.starts_with("-")) {
      names.push_back(word);
    } else if (word == "--") {
      options_done = true;
    } else if (word == "--help") {
      return asking(action::help);
    } else if (word == "--version") {
      return asking(action::version);
    } else if (word.starts_with(std::string(speaker_option) + "=")) {
      const std::string_view value = word.substr(speaker_option.size() + 1);
      if (!take_speaker(value, result)) {
        return usage_error("--speaker must be small or flat, not '" + std::string(value) + "'");
      }
    } else if (word == speaker_option) {
      if (i + 1 == arguments.size()) return usage_error("--speaker needs a value: small or flat");
      const std::string_view value = arguments[++i];
      if (!take_speaker(value, result)) {
        return usage_error("--speaker must be small or flat, not '" + std::string(value) + "'");
      }
    } else {
      return usage_error("unknown option '" + std::string(word) + "'");
    }
  }
  if (names.size() != 2) {
    return usage_error(names.size() < 2 ? "a VOC file and an output file are needed"
                                        : "too many arguments: a VOC file and an output file");
  }
  result.input = names[0];
  result.output = names[1];
  return result;
}

pc::speaker_model::kind choose_speaker(std::optional<pc::speaker_model::kind> from_option,
                                       const char* environment_value, std::string& warning) {
  warning.clear();
  if (from_option) return *from_option;
  if (environment_value == nullptr) return pc::speaker_model::default_kind;
  if (const auto named = pc::speaker_model::parse(environment_value)) return *named;
  warning =
      "SONOLIST_SPEAKER=" + std::string(environment_value) + " is not small or flat; using small";
  return pc::speaker_model::default_kind;
}

std::string_view usage() {
  return "usage: sonolist-render [--speaker=small|flat] FILE OUT.wav\n"
         "Renders the Creative Voice File FILE through sonolist's emulated PC speaker,\n"
         "faster than real time, into OUT.wav: 48000 Hz, mono, 32-bit float.\n"
         "OUT.wav '-' writes the file to standard output.\n"
         "\n"
         "  --speaker=small  the small speaker's response (default; SONOLIST_SPEAKER sets it)\n"
         "  --speaker=flat   the electrical signal\n"
         "  --help           this text\n"
         "  --version        the version\n"
         "\n"
         "Exit status: 0 written, 1 usage or file error, 5 malformed VOC file (report on\n"
         "standard error).\n";
}

}  // namespace render_command
