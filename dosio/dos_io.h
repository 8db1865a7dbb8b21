// DOS_IO: byte-level files over DOS handles. No buffering and no state of its
// own: every operation is at most one DOS call, framed by state tests and the
// translation of DOS error codes into the unit's named failures.
#pragma once

#include <cstdint>
#include "runtime/source_location.h"
#include <string_view>

#include "runtime/failure.h"

namespace DOS_IO {

struct DOS_FILE {
  std::uint16_t HANDLE = 0;  // meaningful only while OPENED
  bool OPENED = false;
};

inline constexpr runtime::declared_failure MODE_ERROR{"DOS_IO.MODE_ERROR"};
inline constexpr runtime::declared_failure NAME_ERROR{"DOS_IO.NAME_ERROR"};
inline constexpr runtime::declared_failure USE_ERROR{"DOS_IO.USE_ERROR"};
inline constexpr runtime::declared_failure STATUS_ERROR{"DOS_IO.STATUS_ERROR"};
inline constexpr runtime::declared_failure DOS_ERROR{"DOS_IO.DOS_ERROR"};

// The longest name that reaches DOS: the name buffer holds 128 characters,
// the last of them the NUL byte.
inline constexpr std::size_t NAME_BUFFER_SIZE = 128;

bool IS_OPEN(const DOS_FILE& FILE, runtime::source_location caller = runtime::source_location::current());

// Opens an existing file read-only.
void OPEN(std::string_view NAME, DOS_FILE& FILE,
          runtime::source_location caller = runtime::source_location::current());

// Makes a new file (or empties an existing one) open for writing.
void CREATE(std::string_view NAME, DOS_FILE& FILE,
            runtime::source_location caller = runtime::source_location::current());

std::uint16_t READ(const DOS_FILE& FILE, void* BUFFER, std::uint16_t COUNT,
                   runtime::source_location caller = runtime::source_location::current());

void SKIP(const DOS_FILE& FILE, std::uint16_t COUNT,
          runtime::source_location caller = runtime::source_location::current());

std::uint16_t WRITE(const DOS_FILE& FILE, const void* BUFFER, std::uint16_t COUNT,
                    runtime::source_location caller = runtime::source_location::current());

void CLOSE(DOS_FILE& FILE, runtime::source_location caller = runtime::source_location::current());

}  // namespace DOS_IO
