// sonolist-render: a VOC file through sonolist's emulated PC speaker, into a
// WAV file, faster than real time. The host's providers under the frame.
#include <cstdint>
#include <memory>
#include <optional>

#include "dosio/dos_services.h"
#include "host/host_dos.h"
#include "host/input_probe.h"
#include "host/monotonic_clock.h"
#include "host/output_file.h"
#include "host/progress_bar.h"
#include "render/program.h"

// The end-to-end tests build this main a second time as their probe, with a
// limit of a second of samples, to reach the WAV file's limit without
// writing 4 GiB (tests/CMakeLists.txt); the program has none but the WAV's.
#ifdef SONOLIST_RENDER_SAMPLE_LIMIT
constexpr std::optional<std::uint64_t> sample_limit = SONOLIST_RENDER_SAMPLE_LIMIT;
#else
constexpr std::optional<std::uint64_t> sample_limit;
#endif

int main(int argc, char** argv) {
  // Standard output closed at start is no place for the WAV file, though a
  // stand-in opens there so that no file takes its number.
  const bool output_closed = host::standard_output_closed();
  host::open_standard_descriptors();
  static host::render_dos_services dos_services;
  dos::install(dos_services);
  static host::monotonic_clock clock;
  host::output_files output;
  host::input_probe input;
  host::standard_streams streams;
  return render::run(argc, argv,
                     {.output = output,
                      .input = input,
                      .streams = streams,
                      .progress = [] { return std::make_unique<host::progress_bar>(clock); },
                      .standard_output_closed = output_closed},
                     sample_limit);
}
