/*
 * Turns the program's arguments into one request and picks the speaker model for a run, without
 * printing or exiting itself. parse walks the words once: names are collected, options are checked
 * as they come, and the first word that is wrong or asks for help or the version ends the walk
 * with a request of that kind. choose_speaker is a separate step that takes the request's speaker
 * and the environment's value, so parse leaves the speaker unset when no option named one.
 */
#include "render/command.h"

#include <vector>

namespace render {
namespace {

constexpr std::string_view speaker_option = "--speaker";
constexpr std::string_view format_option = "--format";

request asking(action what) {
  request result;
  result.what = what;
  return result;
}

// Starts from a fresh request, so nothing parsed before the mistake reaches the caller.
request usage_error(std::string message) {
  request result = asking(action::usage_error);
  result.error = std::move(message);
  return result;
}

// An unknown name leaves speaker empty; of several --speaker options the last one counts.
bool take_speaker(std::string_view value, request& into) {
  into.speaker = pc::speaker_model::parse(value);
  return into.speaker.has_value();
}

bool take_format(std::string_view value, request& into) {
  if (value == "f32") {
    into.format = encoding::f32;
  } else if (value == "s16") {
    into.format = encoding::s16;
  } else {
    return false;
  }
  return true;
}

// "--NAME=VALUE" or "--NAME VALUE": false when `word` is neither; else
// `value` holds the value, or `error` what was wrong.
bool option_value(std::string_view name, std::span<const std::string_view> arguments,
                  std::size_t& i, std::string_view& value, std::string& error,
                  std::string_view choices) {
  const std::string_view word = arguments[i];
  // The '=' is part of the match, so --speakers=flat is not taken for --speaker, while
  // --speaker=flat gives the value flat.
  if (word.starts_with(std::string(name) + "=")) {
    value = word.substr(name.size() + 1);
    return true;
  }
  if (word != name) return false;
  if (i + 1 == arguments.size()) {
    error = std::string(name) + " needs a value: " + std::string(choices);
  } else {
    // Moves the caller's index past the value, so the loop in parse does not see it again as a
    // name. Whatever word follows is taken, even one that starts with a dash.
    value = arguments[++i];
  }
  return true;
}

}  // namespace

request parse(std::span<const std::string_view> arguments) {
  request result = asking(action::render);
  std::vector<std::string_view> names;
  bool options_done = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view word = arguments[i];
    // A lone '-' counts as a name, since it can stand for standard output; after '--' every word
    // does, so a file called -a.voc can be given.
    if (options_done || word == "-" || !word.starts_with("-")) {
      names.push_back(word);
    } else if (word == "--") {
      options_done = true;
    } else if (word == "--help") {
      return asking(action::help);
    } else if (word == "--version") {
      return asking(action::version);
    } else if (std::string_view value;
               option_value(speaker_option, arguments, i, value, result.error, "small or flat")) {
      // True from option_value means only that the word was this option; a missing value shows in
      // error, which must be checked before value is used.
      if (!result.error.empty()) return usage_error(result.error);
      if (!take_speaker(value, result)) {
        return usage_error("--speaker must be small or flat, not '" + std::string(value) + "'");
      }
    } else if (option_value(format_option, arguments, i, value, result.error, "f32 or s16")) {
      if (!result.error.empty()) return usage_error(result.error);
      if (!take_format(value, result)) {
        return usage_error("--format must be f32 or s16, not '" + std::string(value) + "'");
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
  // An option settles it before the environment is looked at, so a bad SONOLIST_SPEAKER gives no
  // warning then.
  if (from_option) return *from_option;
  if (environment_value == nullptr) return pc::speaker_model::default_kind;
  if (const auto named = pc::speaker_model::parse(environment_value)) return *named;
  warning =
      "SONOLIST_SPEAKER=" + std::string(environment_value) + " is not small or flat; using small";
  return pc::speaker_model::default_kind;
}

std::string_view usage() {
  return "usage: sonolist-render [--speaker=small|flat] [--format=f32|s16] FILE OUT.wav\n"
         "Renders the Creative Voice File FILE through sonolist's emulated PC speaker,\n"
         "faster than real time, into OUT.wav: 48000 Hz, mono.\n"
         "OUT.wav '-' writes the file to standard output (not to a terminal).\n"
         "\n"
         "  --speaker=small  the small speaker's response (default; SONOLIST_SPEAKER sets it)\n"
         "  --speaker=flat   the electrical signal\n"
         "  --format=f32     32-bit float samples (default): exact, never clipped\n"
         "  --format=s16     16-bit integer samples, dithered, for tools that read no float\n"
         "  --help           this text\n"
         "  --version        the version\n"
         "\n"
         "Exit status: 0 written, 1 usage or file error, 5 malformed VOC file (report on\n"
         "standard error).\n";
}

}  // namespace render
