#include "render/host_run.h"

#include <memory>

#include "dosio/dos_services.h"
#include "host/host_dos.h"
#include "host/input_probe.h"
#include "host/monotonic_clock.h"
#include "host/output_file.h"
#include "host/progress_bar.h"
#include "render/program.h"

namespace render {

int run_on_host(int argc, char** argv, std::optional<std::uint64_t> sample_limit) {
  // Standard output closed at start is no place for the WAV file, though a
  // stand-in opens there so that no file takes its number.
  const bool output_closed = host::standard_output_closed();
  host::open_standard_descriptors();
  host::end_for_want_of_memory_on_terminate();
  static host::render_dos_services dos_services;
  dos::install(dos_services);
  static host::monotonic_clock clock;
  host::output_files output(output_closed);
  host::input_probe input;
  host::standard_streams streams;
  return run(argc, argv,
             {.output = output,
              .input = input,
              .streams = streams,
              .progress = [] { return std::make_unique<host::progress_bar>(clock); },
              .standard_output_closed = output_closed},
             sample_limit);
}

}  // namespace render
