/*
 * Turns byte-level file requests into DOS handle calls, and DOS's carry flag and error codes into
 * named failures. OPEN and CREATE need a closed DOS_FILE and fill it in; reading, writing, moving
 * and closing need an open one and test that before DOS is asked. The file position is kept by DOS
 * under the handle, so READ, WRITE, SKIP and the positioning functions all act on the same one.
 */
#include "dosio/dos_io.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "dosio/dos_services.h"
#include "runtime/checked.h"
#include "runtime/operation_stack.h"

namespace DOS_IO {
namespace {

using runtime::declared_failure;

// Each operation translates the DOS error code after its own table.
declared_failure open_failure(std::uint16_t code) {
  // Serves both OPEN and CREATE. Codes 2 and 3 both become NAME_ERROR, and a code without a case,
  // such as 31, becomes DOS_ERROR.
  switch (code) {
    case dos::error::invalid_function: return MODE_ERROR;
    case dos::error::file_not_found: return NAME_ERROR;
    case dos::error::path_not_found: return NAME_ERROR;
    case dos::error::too_many_open_files: return USE_ERROR;
    case dos::error::access_denied: return STATUS_ERROR;
    case dos::error::invalid_access_code: return MODE_ERROR;
    default: return DOS_ERROR;
  }
}

// Serves READ and WRITE. Writing to a file that OPEN made read-only is refused by DOS with code 5,
// which becomes STATUS_ERROR here.
declared_failure transfer_failure(std::uint16_t code) {
  if (code == dos::error::access_denied || code == dos::error::invalid_handle) return STATUS_ERROR;
  return DOS_ERROR;
}

declared_failure skip_failure(std::uint16_t code) {
  if (code == dos::error::invalid_function) return MODE_ERROR;
  if (code == dos::error::invalid_handle) return STATUS_ERROR;
  return DOS_ERROR;
}

declared_failure close_failure(std::uint16_t code) {
  return code == dos::error::invalid_handle ? STATUS_ERROR : DOS_ERROR;
}

using name_buffer = std::array<char, NAME_BUFFER_SIZE>;

// Copies NAME and its NUL byte into the fixed buffer; a name that leaves no
// room for the NUL fails before DOS is asked.
void fill_name(std::string_view NAME, name_buffer& buffer,
               runtime::source_location where = runtime::source_location::current()) {
  // A name of 127 characters fits, with its NUL at index 127. One of 128 or more is refused, and
  // the failure carries 128, the first index outside the buffer, whatever the name's length.
  if (NAME.size() >= buffer.size()) {
    runtime::raise(runtime::predefined::CONSTRAINT_ERROR, runtime::detail::index_16_bit,
                   static_cast<std::int32_t>(buffer.size()), 0, where);
  }
  std::memcpy(buffer.data(), NAME.data(), NAME.size());
  buffer[NAME.size()] = '\0';
}

void require_open(const DOS_FILE& FILE,
                  runtime::source_location where = runtime::source_location::current()) {
  if (!FILE.OPENED) runtime::raise(STATUS_ERROR, where);
}

// One call of DOS's move-pointer service; gives the new position (DX:AX).
std::uint32_t move_pointer(const DOS_FILE& FILE, dos::origin from, std::int32_t distance,
                           runtime::source_location where = runtime::source_location::current()) {
  const dos::reply answer = dos::provider().move_file_pointer(FILE.HANDLE, from, distance);
  if (answer.carry) runtime::raise(skip_failure(answer.ax), where);
  // DX is widened before the shift so that its top bit stays unsigned. With DX = 1 and AX = 86A0h
  // the position is 186A0h, or 100000.
  return (static_cast<std::uint32_t>(answer.dx) << 16) | answer.ax;
}

std::int32_t as_location(std::uint32_t position,
                         runtime::source_location where = runtime::source_location::current()) {
  // The comparison is unsigned, so a position of 80000000h or more is refused instead of turning
  // negative. Exactly 100000000 still passes.
  if (position > static_cast<std::uint32_t>(max_location)) {
    // The value shown is the position, saturated at the largest 32-bit value.
    const std::uint32_t shown = std::min<std::uint32_t>(position, INT32_MAX);
    runtime::raise(runtime::predefined::CONSTRAINT_ERROR, runtime::detail::index_32_bit,
                   static_cast<std::int32_t>(shown), 0, where);
  }
  return static_cast<std::int32_t>(position);
}

}  // namespace

bool IS_OPEN(const DOS_FILE& FILE, runtime::source_location caller) {
  runtime::operation guard{"DOS_IO.IS_OPEN", caller};
  return FILE.OPENED;
}

void OPEN(std::string_view NAME, DOS_FILE& FILE, runtime::source_location caller) {
  runtime::operation guard{"DOS_IO.OPEN", caller};
  // Opening over an open FILE would overwrite its handle, and the earlier file could no longer be
  // closed through it.
  if (FILE.OPENED) runtime::raise(USE_ERROR);
  name_buffer buffer;
  fill_name(NAME, buffer);
  const dos::reply answer =
      dos::provider().open_file(buffer.data(), static_cast<std::uint8_t>(dos::access::read_only));
  if (answer.carry) runtime::raise(open_failure(answer.ax));
  // FILE changes only after DOS has succeeded, so a failed OPEN leaves it closed and ready for
  // another try.
  FILE = {.HANDLE = answer.ax, .OPENED = true};
}

void CREATE(std::string_view NAME, DOS_FILE& FILE, runtime::source_location caller) {
  runtime::operation guard{"DOS_IO.CREATE", caller};
  if (FILE.OPENED) runtime::raise(USE_ERROR);
  name_buffer buffer;
  fill_name(NAME, buffer);
  // This call empties an existing file of that name, so the state and name tests have to come
  // first.
  const dos::reply answer = dos::provider().create_file(buffer.data(), 0);
  if (answer.carry) runtime::raise(open_failure(answer.ax));
  FILE = {.HANDLE = answer.ax, .OPENED = true};
}

std::uint16_t READ(const DOS_FILE& FILE, void* BUFFER, std::uint16_t COUNT,
                   runtime::source_location caller) {
  runtime::operation guard{"DOS_IO.READ", caller};
  require_open(FILE);
  if (COUNT == 0) return 0;
  const dos::reply answer = dos::provider().read_file(FILE.HANDLE, BUFFER, COUNT);
  if (answer.carry) runtime::raise(transfer_failure(answer.ax));
  // Fewer bytes than COUNT is not a failure: it happens near the end of the file, and 0 for a
  // COUNT above 0 means the end.
  return answer.ax;
}

void SKIP(const DOS_FILE& FILE, std::uint16_t COUNT, runtime::source_location caller) {
  runtime::operation guard{"DOS_IO.SKIP", caller};
  // The handle of a closed file is unset or stale; refuse rather than move
  // whatever file now holds that number.
  require_open(FILE);
  // COUNT is unsigned and widens to 32 bits, so the move only goes forward: 40000 stays 40000. The
  // new position is not compared with max_location.
  const dos::reply answer =
      dos::provider().move_file_pointer(FILE.HANDLE, dos::origin::current, COUNT);
  if (answer.carry) runtime::raise(skip_failure(answer.ax));
}

std::uint16_t WRITE(const DOS_FILE& FILE, const void* BUFFER, std::uint16_t COUNT,
                    runtime::source_location caller) {
  runtime::operation guard{"DOS_IO.WRITE", caller};
  require_open(FILE);
  // DOS would set the file's length to the position on a count of 0.
  if (COUNT == 0) return 0;
  const dos::reply answer = dos::provider().write_file(FILE.HANDLE, BUFFER, COUNT);
  if (answer.carry) runtime::raise(transfer_failure(answer.ax));
  // A full disk gives a short count without a carry, so the caller has to compare the result with
  // COUNT.
  return answer.ax;
}

void CLOSE(DOS_FILE& FILE, runtime::source_location caller) {
  runtime::operation guard{"DOS_IO.CLOSE", caller};
  require_open(FILE);
  // Cleared before DOS is asked, so FILE counts as closed even when the close fails, and the same
  // handle number is not closed twice through it.
  FILE.OPENED = false;
  const dos::reply answer = dos::provider().close_file(FILE.HANDLE);
  if (answer.carry) runtime::raise(close_failure(answer.ax));
}

void REWIND(const DOS_FILE& FILE, runtime::source_location caller) {
  runtime::operation guard{"DOS_IO.REWIND", caller};
  require_open(FILE);
  move_pointer(FILE, dos::origin::start, 0);
}

void MOVE_TO(const DOS_FILE& FILE, std::int32_t LOCATION, runtime::source_location caller) {
  runtime::operation guard{"DOS_IO.MOVE_TO", caller};
  require_open(FILE);
  // Tested first so that DOS never receives a negative distance from the start of the file.
  runtime::in_range(LOCATION, 0, max_location, runtime::detail::index_32_bit);
  move_pointer(FILE, dos::origin::start, LOCATION);
}

std::int32_t CURRENT_LOCATION(const DOS_FILE& FILE, runtime::source_location caller) {
  runtime::operation guard{"DOS_IO.CURRENT_LOCATION", caller};
  require_open(FILE);
  return as_location(move_pointer(FILE, dos::origin::current, 0));
}

std::int32_t SIZE_OF(const DOS_FILE& FILE, runtime::source_location caller) {
  runtime::operation guard{"DOS_IO.SIZE_OF", caller};
  require_open(FILE);
  // The order protects the position. One beyond max_location fails here, before the pointer has
  // moved; the end is range-checked only after the pointer is back. At position 500 of a 1200-byte
  // file the calls give 500, 1200 and 500, and the result is 1200.
  const std::int32_t here = as_location(move_pointer(FILE, dos::origin::current, 0));
  const std::uint32_t end = move_pointer(FILE, dos::origin::end, 0);
  move_pointer(FILE, dos::origin::start, here);
  return as_location(end);
}

}  // namespace DOS_IO
