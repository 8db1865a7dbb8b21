// The progress bar of a long render: on standard error when it is a
// terminal, from about half a second into the render, as the part of the VOC
// file read so far; erased at the end. Never on anything but a terminal.
#pragma once

#include <cstdint>

#include "dosio/dos_io.h"

namespace render_progress {

class bar {
 public:
  bar();
  ~bar() { erase(); }
  bar(const bar&) = delete;
  bar& operator=(const bar&) = delete;

  // The file being rendered, read up to its present position.
  void update(const DOS_IO::DOS_FILE& file);
  // Takes the bar off the terminal (before any message, and at the end).
  void erase();

 private:
  bool terminal_;
  std::int64_t started_ns_;
  std::int64_t drawn_ns_ = 0;
};

// The bar's erasure from a signal handler: async-signal-safe.
void erase_from_signal();

}  // namespace render_progress
