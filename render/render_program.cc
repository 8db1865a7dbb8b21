#include "render/render_program.h"

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "dosio/dos_services.h"
#include "host/host_dos.h"
#include "render/command.h"
#include "render/output_file.h"
#include "render/progress.h"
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

void put(int descriptor, std::string_view text) {
  while (!text.empty()) {
    const ssize_t moved = ::write(descriptor, text.data(), text.size());
    if (moved <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(moved));
  }
}

int say(const std::string& line, int code) {
  put(STDERR_FILENO, "sonolist-render: " + line + "\n");
  return code;
}

int render_to(const render_command::request& request, std::uint64_t sample_limit) {
  std::string warning;
  const auto speaker =
      render_command::choose_speaker(request.speaker, std::getenv("SONOLIST_SPEAKER"), warning);
  if (!warning.empty()) say(warning, 0);
  render_progress::bar progress;
  try {
    render_output::output_file output(request.output);
    const render::settings how{
        .speaker = speaker,
        .sample_limit = sample_limit,
        .progress = [&progress](const DOS_IO::DOS_FILE& file) { progress.update(file); }};
    try {
      const std::uint64_t samples = render::RENDER(request.input, how, output);
      output.commit(samples);
    } catch (const runtime::failure& failed) {
      output.abandon();
      progress.erase();
      if (failed.is(VOC_IO::NAME_ERROR)) return say("can't find file " + request.input, refused);
      failure_report::write(failed);
      return malformed;
    } catch (const render::too_long& refusal) {
      output.abandon();
      progress.erase();
      return say(std::string(refusal.what()) + " (4 GiB): " + request.input, refused);
    }
  } catch (const render_output::output_error& failed) {
    progress.erase();
    return say(failed.what(), refused);
  }
  return written;
}

}  // namespace

int run(int argc, const char* const* argv, std::uint64_t sample_limit) {
  host::open_standard_descriptors();
  static report_to_standard_error dos_services;
  dos::install(dos_services);
  const std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
  const render_command::request request = render_command::parse(arguments);
  switch (request.what) {
    case render_command::action::help: put(STDOUT_FILENO, render_command::usage()); return written;
    case render_command::action::version:
      put(STDOUT_FILENO, "sonolist-render " SONOLIST_VERSION "\n");
      return written;
    case render_command::action::usage_error:
      return say(request.error + " (sonolist-render --help shows the usage)", refused);
    case render_command::action::render: break;
  }
  render_output::remove_temporary_on_signals();
  // The main program of the failure report's list of operations.
  runtime::operation guard{"SONOLIST_RENDER", runtime::source_location{}};
  try {
    return render_to(request, sample_limit);
  } catch (const std::exception& raised) {
    failure_report::write_foreign(raised);
    return malformed;
  }
}

}  // namespace render_program
