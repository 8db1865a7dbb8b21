// Where sonolist-render's WAV file goes, written safely. One account of a
// target: how its name is resolved, how it is opened, replaced and cleaned up.
// - The name's last links are followed by hand, as the kernel follows them
//   for a shell's '>', protected_symlinks and protected_fifos included
//   whatever the machine's settings: a symlink in a sticky world-writable
//   folder is followed only when it belongs to the user who runs the render
//   or to the folder's owner, and a FIFO there is opened only on the same
//   terms. A link of /proc's descriptor folders (/dev/stdout, /dev/fd/1,
//   /proc/self/fd/1) names the open file itself: standard output's is
//   written as '-' is.
// - A regular file, or a name that does not exist yet, is replaced whole: the
//   target's folder is held open by a descriptor, the file is written to an
//   unnamed temporary file in it (where the file system has none, a named one,
//   .sonolist-render-XXXXXX, made exclusively), synced, and given its name
//   through the folder at the end, so a folder renamed during the render still
//   gets the file and one made read-only gets nothing. A symlink followed
//   stays. Only a target that the user could open for writing is replaced;
//   the new file takes its permission bits less setuid, setgid and sticky (a
//   new one 0666 less the umask), and belongs to the user who runs the render.
// - Standard output ("-") or an existing target that is no regular file (a
//   device such as /dev/null, a FIFO): written directly, never replaced, once
//   the sound is complete, since the header needs its length first; until then
//   the samples wait in an unnamed temporary file. A FIFO without a reader is
//   waited for then, after the render. Standard output onto a terminal is
//   refused.
// The input file is never the target. No temporary file outlives the run: a
// named one is removed on every failure, at the exit steps and on a
// terminating signal. Names in messages are shown as pc::shown_name shows
// them. Every system call goes through host::system_calls.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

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
  // is the file `input` names, or standard output (by "-" or a link of
  // /proc) when it was closed at start.
  output_file(const std::string& target, std::size_t header_bytes,
              std::optional<pc::file_identity> input, bool standard_output_closed = false);
  // Without a commit the temporary file is removed.
  ~output_file() override;
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  void write(std::span<const std::uint8_t> bytes) override;
  void commit(std::span<const std::uint8_t> header) override;
  // Removes the temporary file now.
  void abandon() noexcept override;

  // How the target is written.
  enum class way {
    replaced,         // a temporary file, named as the target at the end
    through,          // the target itself, after the render
    standard_output,  // descriptor 1, after the render
  };

 private:
  struct resolved;
  void open(const std::string& target, std::optional<pc::file_identity> input,
            bool standard_output_closed);
  // What the destructor does; also when the constructor throws.
  void release() noexcept;
  resolved resolve(const std::string& target);
  void open_folder(const std::string& folder);
  void open_through(const struct stat& existing);
  void open_replacement(bool exists, mode_t mode);
  int open_target(int extra_flags) const;
  void check_opened() const;
  void open_spool();
  void flush();
  [[noreturn]] void fail(const std::string& what, int error_number) const;
  [[noreturn]] void fail_temporary(int error_number) const;
  void write_all(int descriptor, const char* bytes, std::size_t count, bool to_temporary) const;
  void copy_spool_to_target();
  void give_name();

  std::string shown_;         // the target as messages name it
  std::string folder_shown_;  // where the temporary file is, as messages name it
  std::size_t header_bytes_;
  way way_ = way::replaced;
  int folder_descriptor_ = -1;  // the target's folder, held open
  std::string name_;            // the target's name in that folder (or a path through /proc)
  bool name_followed_ = false;  // the name is a link of /proc, for the kernel to follow
  int target_descriptor_ = -1;  // through: the target (-1 until opened); else the temporary file
  int spool_descriptor_ = -1;   // through: the unnamed temporary file
  pc::file_identity opened_identity_;  // through: the file found, which the open must reach
  bool unnamed_ = false;               // replaced: the temporary file has no name yet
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
  explicit output_files(bool standard_output_closed = false)
      : standard_output_closed_(standard_output_closed) {}
  std::unique_ptr<pc::output_target> open(const std::string& name, std::size_t header_bytes,
                                          std::optional<pc::file_identity> input) override;
  void take_back_on_signals() override;

 private:
  bool standard_output_closed_;
};

// From now on an end by std::terminate for want of memory (no memory left to
// throw std::bad_alloc in, or one that met a function that may not throw)
// removes the temporary file and the progress bar and ends the run with one
// line and exit code 1, as any lack of memory does; any other end so aborts.
void end_for_want_of_memory_on_terminate();

// Whether standard output is closed: at start, before
// open_standard_descriptors() puts a stand-in there.
bool standard_output_closed();

}  // namespace host
