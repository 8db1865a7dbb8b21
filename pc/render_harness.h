// The render harness: the same emulated PC with time running only by the
// cost of the port accesses, and the sound going to a memory or WAV sink. A
// buffer renders faster than real time and identically on every run.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/emulated_pc.h"
#include "pc/sample_sink.h"
#include "pc/speaker_pipeline.h"
#include "speaker/ports.h"

namespace pc {

class render_harness {
 public:
  explicit render_harness(sample_sink& sink);
  render_harness(const render_harness&) = delete;
  render_harness& operator=(const render_harness&) = delete;

  pc::ports& ports() { return pc_; }
  emulated_pc& emulation() { return pc_; }
  // `count` cycles pass with the ports untouched, as in a silence.
  void idle(std::uint64_t count) { pc_.idle(count); }
  // Renders the rest, the kernel's tail included; nothing plays afterwards.
  void finish();
  // Every edge from now on is also appended here.
  void log_edges(std::vector<std::uint64_t>* log) { speaker_.log_edges(log); }

 private:
  speaker_pipeline speaker_;
  emulated_pc pc_;
  bool finished_ = false;
};

}  // namespace pc
