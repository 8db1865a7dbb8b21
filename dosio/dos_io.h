// DOS_IO: byte-level files over DOS handles. No buffering and no state of its
// own: every operation is at most one DOS call, framed by state tests and the
// translation of DOS error codes into the unit's named failures.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/failure.h"
#include "runtime/source_location.h"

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

bool IS_OPEN(const DOS_FILE& FILE,
             runtime::source_location caller = runtime::source_location::current());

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

// Byte positions and file sizes, counted from the start of the file. A
// location beyond this range is refused with CONSTRAINT_ERROR (detail 13, the
// location as its value); MOVE_TO refuses it before DOS is asked.
inline constexpr std::int32_t max_location = 100'000'000;

// Each of the four below moves or reads the position with DOS's move-pointer
// service (42h) on an open file (a closed one fails with DOS_IO.STATUS_ERROR
// before DOS is asked), and translates DOS's error codes as SKIP does.

// Moves the position to the start of the file.
void REWIND(const DOS_FILE& FILE,
            runtime::source_location caller = runtime::source_location::current());

// Moves the position to LOCATION; a place past the end is allowed.
void MOVE_TO(const DOS_FILE& FILE, std::int32_t LOCATION,
             runtime::source_location caller = runtime::source_location::current());

// The position, without moving it.
std::int32_t CURRENT_LOCATION(
    const DOS_FILE& FILE, runtime::source_location caller = runtime::source_location::current());

// The length of the file in bytes; the position is where it was before. This
// takes three DOS calls: where the position is, where the end is, and back.
std::int32_t SIZE_OF(const DOS_FILE& FILE,
                     runtime::source_location caller = runtime::source_location::current());

}  // namespace DOS_IO
