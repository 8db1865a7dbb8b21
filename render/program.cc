/*
 * Carries one run from its arguments to its exit code. Help, version and usage errors are answered
 * straight from the parsed request; a render first probes the input, refuses what can be refused
 * early, and only then opens the output, renders into it and commits. Failures come back as exit
 * codes: render_to turns the ones it knows into a line or a report while its output still exists,
 * and run catches exceptions that pass through it.
 */
#include "render/program.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "dosio/dos_io.h"
#include "dosio/dos_services.h"
#include "render/command.h"
#include "render/voc_length.h"
#include "render/voc_render.h"
#include "render/wav_format.h"
#include "render/wav_writer.h"
#include "report/failure_report.h"
#include "runtime/failure.h"
#include "runtime/operation_stack.h"
#include "voc/voc_io.h"

#ifndef SONOLIST_VERSION
#error "SONOLIST_VERSION comes from the project's version"
#endif

namespace render {
namespace {

constexpr int written = 0;
constexpr int refused = 1;
constexpr int malformed = 5;

class frame {
 public:
  explicit frame(const system& host) : host_(host) {}

  // Gives `code` back so that a caller can print and return in one statement. Notes that don't end
  // the run pass 0 and ignore the result.
  int say(const std::string& line, int code) {
    host_.streams.write(pc::standard_stream::error, "sonolist-render: " + line + "\n");
    return code;
  }

  // Standard output closed at start takes nothing, though a stand-in holds
  // its number.
  int closed_output() {
    return say(std::string("cannot write standard output: ") + std::strerror(EBADF), refused);
  }

  // The stream's write gives an empty string on success, else the reason shown.
  int answer(std::string_view text) {
    if (host_.standard_output_closed) return closed_output();
    const std::string reason = host_.streams.write(pc::standard_stream::output, text);
    if (reason.empty()) return written;
    return say("cannot write standard output: " + reason, refused);
  }

  int render_to(const request& asked, std::uint64_t sample_limit);

  // A lack of memory is the machine's, not the file's: one line, as for any
  // resource, and never the failure report.
  int out_of_memory(const std::string& input) noexcept {
    // Building the message allocates too and may fail again; the handler then falls back on a
    // fixed line, since an exception leaving this noexcept function would end the program.
    try {
      return say("not enough memory to render " + pc::shown_name(input), refused);
    } catch (const std::bad_alloc&) {
      host_.streams.write(pc::standard_stream::error, "sonolist-render: not enough memory\n");
      return refused;
    }
  }

 private:
  const system& host_;
};

constexpr const char* too_long_message = "the sound is longer than a WAV file can hold (4 GiB): ";

// The part of the file read so far, by the file pointer against the size the
// probe found; none when the file is no regular one or DOS cannot tell.
std::optional<double> part_read(const DOS_IO::DOS_FILE& file, std::uint64_t size) {
  // Size 0 also stands for an input that is no regular file, and would divide by zero below.
  if (!file.OPENED || size == 0) return std::nullopt;
  // A move by 0 from the current position changes nothing and returns the position.
  const dos::reply at = dos::provider().move_file_pointer(file.HANDLE, dos::origin::current, 0);
  if (at.carry) return std::nullopt;
  // DX holds the high word: dx = 1 and ax = 32768 give 98304, which is half of a 196608-byte file.
  const std::uint32_t position = std::uint32_t{at.dx} << 16 | at.ax;
  return std::min(1.0, static_cast<double>(position) / static_cast<double>(size));
}

int frame::render_to(const request& asked, std::uint64_t sample_limit) {
  std::string warning;
  const auto speaker = choose_speaker(asked.speaker, std::getenv("SONOLIST_SPEAKER"), warning);
  if (!warning.empty()) say(warning, 0);
  const std::string input_shown = pc::shown_name(asked.input);
  const pc::input_facts input = host_.input.look(asked.input);
  if (input.missing) return say("can't find file " + input_shown, refused);
  if (!input.error.empty()) return say("cannot read " + input_shown + ": " + input.error, refused);
  // Stays 0 for an input that is no regular file, so the early length check passes and too long a
  // sound shows only during the render.
  std::uint64_t least = 0;
  if (input.regular) {
    least = least_samples(
        [this](std::uint64_t offset, std::span<std::uint8_t> into) {
          return host_.input.read_at(offset, into);
        },
        input.size);
  }
  // Closed only now because least_samples reads through the probe.
  host_.input.close();
  // Refused before a byte is written.
  if (least > sample_limit) return say(too_long_message + input_shown, refused);
  if (asked.output == "-" && host_.standard_output_closed) return closed_output();
  // Declared outside the try so that the handlers can erase the display before they print.
  const std::unique_ptr<pc::progress_display> progress = host_.progress();
  try {
    const std::unique_ptr<pc::output_target> target =
        host_.output.open(asked.output, wav_writer::header_size(asked.format), input.identity);
    wav_writer output(asked.format, *target);
    const std::uint64_t size = input.regular ? input.size : 0;
    const settings how{.speaker = speaker,
                       .sample_limit = sample_limit,
                       .progress = [&progress, size](const DOS_IO::DOS_FILE& file) {
                         // Asked first, so that the file pointer is queried only when a redraw is
                         // due.
                         if (!progress->due()) return;
                         if (const auto part = part_read(file, size)) progress->show(*part);
                       }};
    // The inner try keeps `target` alive for its handlers, which abandon it; by the time the outer
    // handler runs, unwinding has already destroyed it.
    try {
      const std::uint64_t samples = RENDER(asked.input, how, output);
      output.commit(samples);
      // Clipping is only a note after the commit: the exit code remains 0.
      if (output.clipped() > 0) {
        say(std::to_string(output.clipped()) + " of " + std::to_string(samples) +
                " samples were past full scale and clipped",
            0);
      }
    } catch (const runtime::failure& failed) {
      target->abandon();
      progress->erase();
      if (failed.is(VOC_IO::NAME_ERROR)) return say("can't find file " + input_shown, refused);
      // The one failure of opening the file that is the system's: no descriptor left.
      if (failed.is(DOS_IO::USE_ERROR)) {
        return say("cannot read " + input_shown + ": " + std::strerror(EMFILE), refused);
      }
      failure_report::write(failed);
      return malformed;
    } catch (const too_long&) {
      target->abandon();
      progress->erase();
      return say(too_long_message + input_shown, refused);
    }
  } catch (const pc::output_error& failed) {
    progress->erase();
    return say(failed.what(), refused);
  }
  return written;
}

}  // namespace

int run(int argc, const char* const* argv, const system& host,
        std::optional<std::uint64_t> sample_limit) {
  frame program(host);
  // With argc 0 the range is empty; otherwise the program's name is skipped.
  const std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
  const request asked = parse(arguments);
  switch (asked.what) {
    case action::help: return program.answer(usage());
    case action::version: return program.answer("sonolist-render " SONOLIST_VERSION "\n");
    case action::usage_error:
      return program.say(asked.error + " (sonolist-render --help shows the usage)", refused);
    case action::render: break;
  }
  host.output.take_back_on_signals();
  // The main program of the failure report's list of operations.
  runtime::operation guard{"SONOLIST_RENDER", runtime::source_location{}};
  try {
    return program.render_to(asked, sample_limit.value_or(most_samples(asked.format)));
  } catch (const std::bad_alloc&) {
    // Must precede the std::exception handler, which would also match bad_alloc and report it as a
    // malformed file.
    return program.out_of_memory(asked.input);
  } catch (const std::exception& raised) {
    failure_report::write_foreign(raised);
    return malformed;
  }
}

}  // namespace render
