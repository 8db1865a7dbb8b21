#include "render/render_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "dosio/dos_services.h"
#include "host/host_dos.h"
#include "host/system_calls.h"
#include "render/command.h"
#include "render/output_file.h"
#include "render/progress.h"
#include "render/voc_length.h"
#include "render/voc_render.h"
#include "report/failure_report.h"
#include "runtime/failure.h"
#include "runtime/operation_stack.h"
#include "voc/voc_io.h"

#ifndef SONOLIST_VERSION
#error "SONOLIST_VERSION comes from the project's version"
#endif

namespace render_program {
namespace {

constexpr int written = 0;
constexpr int refused = 1;
constexpr int malformed = 5;

// The host's DOS services with standard output turned to standard error:
// the failure report, which sonolist writes to standard output, goes to
// standard error here, where the WAV file on standard output leaves room.
class report_to_standard_error final : public host::dos_services {
 public:
  static constexpr std::uint16_t standard_error = 2;

  dos::reply write_file(std::uint16_t handle, const void* buffer, std::uint16_t count) override {
    return host::dos_services::write_file(handle == dos::standard_output ? standard_error : handle,
                                          buffer, count);
  }
};

// Whether all of `text` was written.
bool put(int descriptor, std::string_view text) {
  while (!text.empty()) {
    const ssize_t moved = host::system_calls.write(descriptor, text.data(), text.size());
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(moved));
  }
  return true;
}

int say(const std::string& line, int code) {
  put(STDERR_FILENO, "sonolist-render: " + line + "\n");
  return code;
}

// What the frame learns of the input before the reader opens it, which sees
// DOS codes, not errno: whether it can be read, which file it is, and for a
// regular file the fewest samples its render gives.
struct input_probe {
  std::string error;  // empty when the input can be read
  bool missing = false;
  render_output::file_identity identity;
  std::uint64_t least_samples = 0;
};

// A FIFO is not opened here: its writer would take the probe for its reader.
input_probe probe(const std::string& name) {
  input_probe found;
  auto& calls = host::system_calls;
  struct stat status {};
  int got = 0;
  do {
    got = calls.stat(name.c_str(), &status);
  } while (got != 0 && errno == EINTR);
  if (got != 0) {
    found.missing = errno == ENOENT;
    found.error = std::strerror(errno);
    return found;
  }
  found.identity = {.device = status.st_dev, .inode = status.st_ino};
  if (S_ISDIR(status.st_mode)) {
    found.error = std::strerror(EISDIR);
    return found;
  }
  if (!S_ISREG(status.st_mode)) {
    do {
      got = calls.access(name.c_str(), R_OK);
    } while (got != 0 && errno == EINTR);
    if (got != 0) found.error = std::strerror(errno);
    return found;
  }
  int descriptor = -1;
  do {
    descriptor = calls.open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    found.error = std::strerror(errno);
    return found;
  }
  // Block headers are a few bytes apart: they are read a window at a time.
  std::vector<std::uint8_t> window(std::size_t{1} << 16);
  std::uint64_t window_at = 0, window_size = 0;
  const auto read_at = [&](std::uint64_t offset, std::span<std::uint8_t> into) {
    std::size_t filled = 0;
    while (filled < into.size()) {
      const std::uint64_t wanted = offset + filled;
      if (wanted < window_at || wanted >= window_at + window_size) {
        ssize_t moved = 0;
        do {
          moved = calls.pread(descriptor, window.data(), window.size(), static_cast<off_t>(wanted));
        } while (moved < 0 && errno == EINTR);
        if (moved <= 0) break;
        window_at = wanted;
        window_size = static_cast<std::uint64_t>(moved);
      }
      const std::size_t count = static_cast<std::size_t>(
          std::min<std::uint64_t>(into.size() - filled, window_at + window_size - wanted));
      std::copy_n(window.begin() + static_cast<std::ptrdiff_t>(wanted - window_at), count,
                  into.begin() + static_cast<std::ptrdiff_t>(filled));
      filled += count;
    }
    return filled;
  };
  found.least_samples = render::least_samples(read_at, static_cast<std::uint64_t>(status.st_size));
  calls.close(descriptor);
  return found;
}

constexpr const char* too_long_message = "the sound is longer than a WAV file can hold (4 GiB): ";

int render_to(const render_command::request& request, std::uint64_t sample_limit,
              bool output_closed) {
  std::string warning;
  const auto speaker =
      render_command::choose_speaker(request.speaker, std::getenv("SONOLIST_SPEAKER"), warning);
  if (!warning.empty()) say(warning, 0);
  const input_probe input = probe(request.input);
  if (input.missing) return say("can't find file " + request.input, refused);
  if (!input.error.empty())
    return say("cannot read " + request.input + ": " + input.error, refused);
  // Refused before a byte is written.
  if (input.least_samples > sample_limit) return say(too_long_message + request.input, refused);
  if (request.output == "-" && output_closed) {
    return say(std::string("cannot write standard output: ") + std::strerror(EBADF), refused);
  }
  render_progress::bar progress;
  try {
    render_output::output_file output(request.output, request.format, input.identity);
    const render::settings how{
        .speaker = speaker,
        .sample_limit = sample_limit,
        .progress = [&progress](const DOS_IO::DOS_FILE& file) { progress.update(file); }};
    try {
      const std::uint64_t samples = render::RENDER(request.input, how, output);
      output.commit(samples);
      if (output.clipped() > 0) {
        say(std::to_string(output.clipped()) + " of " + std::to_string(samples) +
                " samples were past full scale and clipped",
            0);
      }
    } catch (const runtime::failure& failed) {
      output.abandon();
      progress.erase();
      if (failed.is(VOC_IO::NAME_ERROR)) return say("can't find file " + request.input, refused);
      failure_report::write(failed);
      return malformed;
    } catch (const render::too_long&) {
      output.abandon();
      progress.erase();
      return say(too_long_message + request.input, refused);
    }
  } catch (const render_output::output_error& failed) {
    progress.erase();
    return say(failed.what(), refused);
  }
  return written;
}

int answer(std::string_view text) {
  if (put(STDOUT_FILENO, text)) return written;
  return say(std::string("cannot write standard output: ") + std::strerror(errno), refused);
}

}  // namespace

int run(int argc, const char* const* argv, std::optional<std::uint64_t> sample_limit) {
  // Standard output closed at start is no place for the WAV file, though a
  // stand-in opens there so that no file takes its number.
  const bool output_closed = host::system_calls.status_flags(STDOUT_FILENO) < 0 && errno == EBADF;
  host::open_standard_descriptors();
  static report_to_standard_error dos_services;
  dos::install(dos_services);
  const std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
  const render_command::request request = render_command::parse(arguments);
  switch (request.what) {
    case render_command::action::help: return answer(render_command::usage());
    case render_command::action::version: return answer("sonolist-render " SONOLIST_VERSION "\n");
    case render_command::action::usage_error:
      return say(request.error + " (sonolist-render --help shows the usage)", refused);
    case render_command::action::render: break;
  }
  render_output::remove_temporary_on_signals();
  // The main program of the failure report's list of operations.
  runtime::operation guard{"SONOLIST_RENDER", runtime::source_location{}};
  try {
    return render_to(request, sample_limit.value_or(wav_format::most_samples(request.format)),
                     output_closed);
  } catch (const std::exception& raised) {
    failure_report::write_foreign(raised);
    return malformed;
  }
}

}  // namespace render_program
