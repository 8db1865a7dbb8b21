// What sonolist-render shows on its standard streams: its lines, and the
// progress bar of a long render. The bar is drawn on standard error when it
// is a terminal, from about half a second into the render, as the part done;
// redrawn at most ten times a second; erased at the end. Never on anything
// but a terminal. Every system call goes through host::system_calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pc/host_time.h"
#include "pc/render_output.h"

namespace host {

class progress_bar final : public pc::progress_display {
 public:
  // The render starts now, by `time`.
  explicit progress_bar(pc::host_time& time);
  ~progress_bar() override { erase(); }
  progress_bar(const progress_bar&) = delete;
  progress_bar& operator=(const progress_bar&) = delete;

  bool due() override;
  void show(double part_done) override;
  void erase() override;

  // The bar's erasure from a signal handler: async-signal-safe.
  static void erase_from_signal();

 private:
  pc::host_time& time_;
  bool terminal_;
  std::int64_t started_ns_;
  std::int64_t drawn_ns_ = 0;
};

// Standard output and standard error, an interrupted or partial write made
// again.
class standard_streams final : public pc::standard_streams {
 public:
  std::string write(pc::standard_stream to, std::string_view text) override;
};

}  // namespace host
