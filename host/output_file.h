// Where sonolist-render's WAV file goes, written safely:
// - a regular file, or a name that does not exist yet: the file is written
//   to a new temporary file in the target's folder (created exclusively as
//   .sonolist-render-XXXXXX), synced, and renamed over the target at the end.
//   A symlink is followed to the file it names, which is replaced (or, when
//   the link dangles, created) while the link stays. Only a target that the
//   user could open for writing is replaced; the new file takes its
//   permission bits less setuid, setgid and sticky (a new one 0666 less the
//   umask), and belongs to the user who runs the render.
// - standard output ("-") or an existing target that is no regular file (a
//   device such as /dev/null, a FIFO): written directly, never replaced,
//   once the sound is complete, since the header needs its length first;
//   until then the samples wait in an unnamed temporary file. Standard output
//   onto a terminal is refused.
// The input file is never the target. The temporary file never outlives the
// run: it is removed on every failure, at the exit steps and on a
// terminating signal. Every system call goes through host::system_calls.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pc/render_output.h"

namespace host {

class output_file final : public pc::output_target {
 public:
  // Opens the target (or prepares its temporary file), with room for a
  // header of `header_bytes`; throws pc::output_error, also when the target
  // is the file `input` names.
  output_file(const std::string& target, std::size_t header_bytes,
              std::optional<pc::file_identity> input);
  // Without a commit the temporary file is removed.
  ~output_file() override;
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  void write(std::span<const std::uint8_t> bytes) override;
  void commit(std::span<const std::uint8_t> header) override;
  // Removes the temporary file now.
  void abandon() noexcept override;

 private:
  void flush();
  [[noreturn]] void fail(const std::string& what, int error_number) const;
  [[noreturn]] void fail_temporary(int error_number) const;
  void write_all(int descriptor, const char* bytes, std::size_t count, bool to_temporary) const;
  void copy_spool_to_target();

  std::string target_;  // the file replaced: the target, its links followed
  std::string shown_;   // the target as messages name it
  std::string folder_;  // where the temporary file is, as messages name it
  std::size_t header_bytes_;
  bool through_ = false;        // written directly, after the render
  int target_descriptor_ = -1;  // through: the target; else the temporary file
  int spool_descriptor_ = -1;   // through: the unnamed temporary file
  std::string temporary_;       // beside: the temporary file's path
  std::vector<char> buffer_;
  bool committed_ = false;
};

// The output files of sonolist-render. From take_back_on_signals() on, every
// terminating signal whose action is the default (HUP, INT, QUIT, TERM, PIPE,
// ALRM, USR1, USR2, VTALRM, PROF, XCPU) removes the temporary file (and the
// progress bar) and ends the run by the same signal, as an interrupted tool
// does, so that the shell sees how it ended. SIGXFSZ is ignored: a write past
// the file-size limit fails with EFBIG instead.
class output_files final : public pc::output_files {
 public:
  std::unique_ptr<pc::output_target> open(const std::string& name, std::size_t header_bytes,
                                          std::optional<pc::file_identity> input) override;
  void take_back_on_signals() override;
};

// Whether standard output is closed: at start, before
// open_standard_descriptors() puts a stand-in there.
bool standard_output_closed();

}  // namespace host
