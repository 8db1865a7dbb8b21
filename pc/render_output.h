// What sonolist-render asks of the system beside the DOS services: where the
// WAV file's bytes go, what the input is before the reader opens it, and what
// the standard streams show. The render's frame uses these; host/ provides
// them, and only the program's main hands the one to the other. They speak
// bytes, fractions and strings, so the provider knows nothing of the render.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pc {

// A file's name as a one-line message shows it: as given, unless it holds a
// control character (a newline would split the line), in which case it is
// quoted as a shell reads it back, each control character escaped:
// "a<newline>b" shows as 'a'$'\n''b', as ls and cp show such names.
std::string shown_name(std::string_view name);

// What the system refused, as one line naming the path and the reason.
class output_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Which file a name leads to.
struct file_identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const file_identity&) const = default;
};

// One target being written: its bytes after the header, in order, then the
// header once the length is known.
class output_target {
 public:
  virtual ~output_target() = default;
  // Throws output_error.
  virtual void write(std::span<const std::uint8_t> bytes) = 0;
  // Puts `header` (of the size the target was opened with) before the bytes
  // written and the file in place; throws output_error.
  virtual void commit(std::span<const std::uint8_t> header) = 0;
  // Takes back now what the target left on the way (a temporary file).
  virtual void abandon() noexcept = 0;
};

class output_files {
 public:
  virtual ~output_files() = default;
  // The target `name` ("-": standard output) for a file whose header is
  // `header_bytes` long; throws output_error, also when it is the file of
  // identity `input`.
  virtual std::unique_ptr<output_target> open(const std::string& name, std::size_t header_bytes,
                                              std::optional<file_identity> input) = 0;
  // From now on a terminating signal takes back what a target left, and ends
  // the run by that signal.
  virtual void take_back_on_signals() = 0;
};

// The input file as the system sees it.
struct input_facts {
  std::string error;  // empty when it can be read: the system's reason otherwise
  bool missing = false;
  file_identity identity;
  bool regular = false;    // a regular file, open for read_at until close
  std::uint64_t size = 0;  // of a regular file
};

class input_probe {
 public:
  virtual ~input_probe() = default;
  // A FIFO is not opened: its writer would take the look for its reader.
  virtual input_facts look(const std::string& name) = 0;
  // Fills `into` from byte `offset` of the regular file looked at; gives how
  // many bytes it filled (fewer at the end of the file).
  virtual std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> into) = 0;
  virtual void close() = 0;
};

enum class standard_stream { output, error };

class standard_streams {
 public:
  virtual ~standard_streams() = default;
  // Writes all of `text`; gives the system's reason when it could not, else
  // an empty string.
  virtual std::string write(standard_stream to, std::string_view text) = 0;
};

// A progress bar of the part done, where one can be shown.
class progress_display {
 public:
  virtual ~progress_display() = default;
  // Whether show() would draw now: asking costs less than the fraction.
  virtual bool due() = 0;
  virtual void show(double part_done) = 0;
  // Takes the bar away (before any message, and at the end).
  virtual void erase() = 0;
};

}  // namespace pc
