#include "tests/servers/reference_render.h"

#include <cstdint>

#include "dosio/dos_services.h"
#include "host/host_dos.h"
#include "pc/render_harness.h"
#include "pc/speaker_model.h"
#include "speaker/pc_clock.h"
#include "speaker/pc_sound.h"
#include "speaker/voc_pc.h"
#include "tests/support/sample_files.h"
#include "voc/voc_io.h"

namespace reference_render {

std::vector<float> rendered(const std::string& path) {
  host::dos_services dos_services;
  dos::install(dos_services);
  testing_support::memory_sink sink;
  pc::render_harness harness(sink);
  pc::install(harness.ports());
  PC_SOUND::START_UP();
  PC_CLOCK::START_UP();
  VOC_IO::VOC_FILE file;
  // A block holds 20000 samples: too large for the stack of a test thread.
  static VOC_DATA::VOC_BLOCK block;
  VOC_IO::OPEN(path, file);
  for (VOC_IO::READ(file, block); block.KIND != VOC_DATA::BLOCK_TYPE::TERMINATOR;
       VOC_IO::READ(file, block)) {
    if (block.KIND == VOC_DATA::BLOCK_TYPE::SILENCE) {
      // DURATION / 4096 s in whole cycles.
      harness.idle(static_cast<std::uint64_t>(block.DURATION) * 1193180 / 4096);
    } else {
      VOC_PC::PLAY(block);
    }
  }
  VOC_IO::CLOSE(file);
  // Half a second at rest, so the stream holds the last step's whole decay.
  harness.idle(1193180 / 2);
  harness.finish();
  // The program's default: the small speaker's response after the rendering.
  std::vector<float> samples = sink.samples();
  pc::speaker_model(pc::speaker_model::default_kind).process(samples);
  return samples;
}

}  // namespace reference_render
