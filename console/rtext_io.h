// RTEXT_IO: console helpers over the standard text input and output. This
// program uses the key test: whether input is ready on a text file, answered
// at once and without reading the input.
#pragma once

#include <cstdint>

#include "console/io_exceptions.h"
#include "dosio/dos_services.h"
#include "runtime/source_location.h"

namespace RTEXT_IO {

// How a text file reaches DOS: through a file handle, or the console through
// the DOS character services.
enum class access_kind : std::uint8_t { dos_handle, console };
enum class direction : std::uint8_t { input, output };

// The operating-system-level record beneath a text file.
struct file_record {
  access_kind access = access_kind::dos_handle;
  direction mode = direction::input;
  std::uint16_t handle = 0;  // meaningful for access_kind::dos_handle
};

// A text file of the standard text input and output; a new one is closed.
struct text_file {
  bool open = false;
  file_record record;
};

inline constexpr text_file standard_input{.open = true,
                                          .record = {.access = access_kind::dos_handle,
                                                     .mode = direction::input,
                                                     .handle = dos::standard_input}};
inline constexpr text_file standard_output{.open = true,
                                           .record = {.access = access_kind::dos_handle,
                                                      .mode = direction::output,
                                                      .handle = dos::standard_output}};

// The current input file: standard input, throughout this program.
const text_file& current_input();

// TRUE while input is ready on the current input file; nothing is read.
bool KEYPRESS(runtime::source_location caller = runtime::source_location::current());

// TRUE while input is ready on FILE; nothing is read. A closed FILE fails
// with IO_EXCEPTIONS.STATUS_ERROR, one not open for input with MODE_ERROR; a
// DOS refusal fails with MODE_ERROR (error 5) or USE_ERROR (any other code).
bool KEYPRESS(const text_file& FILE,
              runtime::source_location caller = runtime::source_location::current());

// The record beneath FILE, unchanged.
const file_record& FCONVERT(const text_file& FILE,
                            runtime::source_location caller = runtime::source_location::current());

}  // namespace RTEXT_IO
