// Where sonolist-render's WAV file goes, written safely:
// - a regular file, or a name that does not exist yet: the file is written
//   to a new temporary file beside it (same directory, created exclusively
//   under a unique name), synced, and renamed over the target at the end;
// - standard output ("-") or an existing target that is no regular file (a
//   device such as /dev/null, a FIFO): written directly, never replaced,
//   once the sound is complete, since the header needs its length first;
//   until then the samples wait in an unnamed temporary file.
// The temporary file never outlives the run: it is removed on every failure,
// at the exit steps and on a terminating signal.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "render/voc_render.h"

namespace render_output {

// A one-line description of what failed, naming the path and the reason.
class output_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class output_file final : public render::sample_output {
 public:
  // Opens the target (or prepares its temporary file); throws output_error.
  explicit output_file(const std::string& target);
  // Without a commit the temporary file is removed.
  ~output_file() override;
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  void write(std::span<const float> samples) override;
  // Completes the file with its header for `samples` samples and puts it in
  // place; throws output_error.
  void commit(std::uint64_t samples);
  // Removes the temporary file now.
  void abandon() noexcept;

 private:
  void flush();
  [[noreturn]] void fail(const std::string& what, int error_number) const;
  void copy_spool_to_target();

  std::string target_;
  std::string shown_;           // the target as messages name it
  bool through_ = false;        // written directly, after the render
  int target_descriptor_ = -1;  // through: the target; else the temporary file
  int spool_descriptor_ = -1;   // through: the unnamed temporary file
  std::string temporary_;       // beside: the temporary file's path
  std::vector<char> buffer_;
  bool committed_ = false;
};

// From here on SIGINT, SIGTERM and SIGHUP remove the temporary file (and the
// progress bar) and end the run by the same signal, as an interrupted tool
// does, so that the shell sees how it ended.
void remove_temporary_on_signals();

}  // namespace render_output
