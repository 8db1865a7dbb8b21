// The MS-DOS services (interrupt 21h) that the units call, as an interface.
// Each call answers as DOS does: the carry flag tells failure, and on failure
// AX holds the DOS error code; on success AX (and DX where DOS uses it) hold
// the result. A provider is installed once: the host one in the program, a
// fake in the tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dos {

struct reply {
  bool carry = false;  // set when the service failed; ax is then the DOS error code
  std::uint16_t ax = 0;
  std::uint16_t dx = 0;
};

// A successful answer with `value` in DX:AX, and a failed one with its code.
inline reply success(std::uint32_t value) {
  return {.carry = false,
          .ax = static_cast<std::uint16_t>(value & 0xFFFF),
          .dx = static_cast<std::uint16_t>(value >> 16)};
}
inline reply failure(std::uint16_t code) {
  return {.carry = true, .ax = code, .dx = 0};
}

// DOS error codes that the callers tell apart.
namespace error {
inline constexpr std::uint16_t invalid_function = 1;
inline constexpr std::uint16_t file_not_found = 2;
inline constexpr std::uint16_t path_not_found = 3;
inline constexpr std::uint16_t too_many_open_files = 4;
inline constexpr std::uint16_t access_denied = 5;
inline constexpr std::uint16_t invalid_handle = 6;
inline constexpr std::uint16_t invalid_access_code = 12;
inline constexpr std::uint16_t general_failure = 31;
}  // namespace error

// Access codes of function 3Dh.
enum class access : std::uint8_t { read_only = 0, write_only = 1, read_write = 2 };

// Origins of function 42h.
enum class origin : std::uint8_t { start = 0, current = 1, end = 2 };

inline constexpr std::uint16_t standard_input = 0;
inline constexpr std::uint16_t standard_output = 1;

// Interrupts that the program frame takes over.
inline constexpr std::uint8_t divide_error_interrupt = 0x00;
inline constexpr std::uint8_t overflow_interrupt = 0x04;
inline constexpr std::uint8_t break_interrupt = 0x23;

using interrupt_handler = void (*)();

// The program segment prefix: its 256 bytes and the byte after it, because the
// command tail's working copy takes the 128 bytes from offset 81h to 100h.
struct program_segment_prefix {
  static constexpr std::size_t tail_length_offset = 0x80;
  static constexpr std::size_t tail_offset = 0x81;
  static constexpr std::size_t tail_room = 128;
  std::array<std::uint8_t, tail_offset + tail_room> bytes{};
};

// Stores `tail` as the command tail: its length in the length byte (which
// saturates at 255, so a tail too long for the prefix is never silently cut
// to a shorter valid one), as many of its characters as the prefix holds, and
// a carriage return after them where there is room.
void store_command_tail(program_segment_prefix& prefix, std::string_view tail);

class services {
 public:
  virtual ~services() = default;

  // 3Ch: creates a new file, or truncates an existing one, open for writing.
  virtual reply create_file(const char* name, std::uint16_t attributes) = 0;
  // 3Dh: opens an existing file; `name` ends with a NUL byte. Never creates.
  virtual reply open_file(const char* name, std::uint8_t access_code) = 0;
  // 3Eh.
  virtual reply close_file(std::uint16_t handle) = 0;
  // 3Fh: up to `count` bytes; fewer near the end of the file, 0 at the end.
  virtual reply read_file(std::uint16_t handle, void* buffer, std::uint16_t count) = 0;
  // 40h: AX = bytes written, fewer when the disk is full (no failure).
  virtual reply write_file(std::uint16_t handle, const void* buffer, std::uint16_t count) = 0;
  // 42h: moves by the signed distance CX:DX; DX:AX is the new position.
  virtual reply move_file_pointer(std::uint16_t handle, origin from, std::int32_t distance) = 0;

  // The services of the program frame.

  // 25h: from now on `handler` runs on interrupt `number` (divide_error_interrupt,
  // overflow_interrupt or break_interrupt).
  virtual void set_interrupt_vector(std::uint8_t number, interrupt_handler handler) = 0;
  // 30h: AL (the low byte of ax) is the major version number, AH the minor.
  virtual reply get_version() = 0;
  // 09h: writes `text` up to, and not including, its "$" to standard output.
  virtual void write_text(const char* text) = 0;
  // 00h: ends the program without an exit code.
  [[noreturn]] virtual void terminate_program() = 0;
  // 4Ch: ends the program; the parent sees `code`.
  [[noreturn]] virtual void terminate_with_code(std::uint8_t code) = 0;
  // The program segment prefix, with the command tail as DOS left it.
  virtual const program_segment_prefix& prefix() = 0;
  // Hands a break request to the break handling that was in force when the
  // program started (the one whose address DOS keeps at offset 0Eh of the
  // prefix). Returns when that handling returns.
  virtual void pass_break_to_startup_handler() = 0;
  // 0Bh: AL (the low byte of AX) = 0FFh while a character waits on standard
  // input, 00h otherwise. Nothing is read.
  virtual reply input_status() = 0;
  // 44h, AL = 06h: AL = 0FFh while input is ready on the handle, 00h
  // otherwise. Nothing is read.
  virtual reply handle_input_status(std::uint16_t handle) = 0;
};

// The installed provider. Installing one replaces the previous one; the
// caller keeps it alive for as long as it is installed.
services& provider();
void install(services& replacement);

}  // namespace dos
