// Renders arbitrary file bytes over the fake DOS services, with a sample
// limit of 20 seconds so that long silences end quickly. Every run must give
// finite samples within +-8 and as many as RENDER says it wrote, end normally
// or with the reader's failure or the WAV limit, write nothing through DOS,
// and leave no operation on the stack.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "dosio/dos_services.h"
#include "render/voc_render.h"
#include "runtime/failure.h"
#include "runtime/operation_stack.h"
#include "tests/support/fake_dos.h"

namespace {

class checked_output final : public render::sample_output {
 public:
  void write(std::span<const float> samples) override {
    for (const float sample : samples) {
      if (!std::isfinite(sample) || std::fabs(sample) > 8.0f) std::abort();
    }
    count += samples.size();
  }
  std::uint64_t count = 0;
};

constexpr std::uint64_t sample_limit = 20 * 48000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fake::dos_services dos_services;
  dos_services.add_file("fuzz.voc", fake::dos_services::bytes(data, data + size));
  dos::install(dos_services);
  runtime::reset_operations();
  checked_output output;
  try {
    const std::uint64_t written =
        render::RENDER("fuzz.voc", {.sample_limit = sample_limit}, output);
    if (written != output.count) std::abort();
  } catch (const runtime::failure&) {
  } catch (const render::too_long&) {
    if (output.count > sample_limit) std::abort();
  } catch (...) {
    std::abort();
  }
  if (output.count > sample_limit) std::abort();
  for (const auto writing : {fake::dos_function::create_file, fake::dos_function::write_file,
                             fake::dos_function::write_text}) {
    if (dos_services.calls(writing) != 0) std::abort();
  }
  if (!runtime::active_operations().empty()) std::abort();
  return 0;
}
