/*
 * Joins an emulated PC to the speaker pipeline it plays through.
 */
#include "pc/render_harness.h"

namespace pc {

render_harness::render_harness(sample_sink& sink)
    : speaker_(sink, emulated_pc::first_cycle),
      pc_(speaker_, emulated_pc::rendering::at_service_points) {}

void render_harness::finish() {
  if (finished_) return;
  finished_ = true;
  // The PC publishes before the pipeline finishes.
  pc_.publish();
  speaker_.finish();
}

}  // namespace pc
