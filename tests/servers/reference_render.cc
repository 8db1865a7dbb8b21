#include "tests/servers/reference_render.h"

#include "dosio/dos_services.h"
#include "host/host_dos.h"
#include "render/voc_render.h"

namespace reference_render {
namespace {

struct into_vector final : render::sample_output {
  std::vector<float> samples;
  void write(std::span<const float> more) override {
    samples.insert(samples.end(), more.begin(), more.end());
  }
};

}  // namespace

std::vector<float> rendered(const std::string& path) {
  // The provider stays installed after the call: it must outlive it.
  static host::dos_services dos_services;
  dos::install(dos_services);
  into_vector output;
  render::RENDER(path, render::settings{}, output);
  return std::move(output.samples);
}

}  // namespace reference_render
