// Runs the whole program (start-up, driver, block reports, playback, failure
// report, exit) over arbitrary file bytes with the fake DOS, ports and clock,
// so nothing waits in real time and the speaker's stand-in only records. Every
// run must end after the terminator with exit code 0, or in a complete
// failure report with exit code 5.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "console/standard_output.h"
#include "driver/program.h"
#include "driver/sonolist.h"
#include "runtime/exit_actions.h"
#include "runtime/operation_stack.h"
#include "speaker/clock.h"
#include "speaker/ports.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_dos.h"
#include "tests/support/fake_ports.h"
#include "tests/support/pc_sound_recorder.h"

namespace {

bool ends_with(std::string_view text, std::string_view ending) {
  return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

// The report names the failure, then its place, and its list ends with the
// main program. (A text block may hold the same words, so the last ones count.)
bool is_complete_report(std::string_view output) {
  const auto report = output.rfind("** Unhandled ");
  if (report == std::string_view::npos) return false;
  const std::string_view rest = output.substr(report);
  return rest.find("\r\nOn Line Number ") != std::string_view::npos &&
         ends_with(rest, " In SONOLIST\r\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fake::dos_services dos_services;
  dos_services.add_file("fuzz.voc", fake::dos_services::bytes(data, data + size));
  dos_services.set_command_tail(" fuzz.voc");
  fake::clock clock;
  clock.set_step(1'000'000);  // a millisecond a reading: silences pass quickly
  fake::pc_ports ports;
  dos::install(dos_services);
  pc::install(clock);
  pc::install(ports);
  runtime::reset_operations();
  runtime::reset_exit_actions();
  testing_support::pc_sound_calls().clear();
  SONOLIST::the_file = VOC_IO::VOC_FILE{};

  std::optional<std::uint8_t> code;
  try {
    program::run();
  } catch (const fake::program_ended& ended) {
    code = ended.code;
  }
  const std::string& output = dos_services.output();
  if (code == 0) {
    // The terminator's line break ends the output; a text block may hold
    // anything, a report's words included, so nothing else is looked for.
    if (!ends_with(output, "\r\n")) std::abort();
  } else if (code == 5) {
    if (!is_complete_report(output)) std::abort();
  } else {
    std::abort();
  }
  if (dos_services.calls(fake::dos_function::write_file) != 0 &&
      dos_services.file("fuzz.voc")->size() != size) {
    std::abort();  // the input file was written
  }
  return 0;
}
