// The DOS services on Linux: handles are file descriptors, and each failure
// is answered with the DOS error code that fits the errno value.
#pragma once

#include "dosio/dos_services.h"

namespace host {

class dos_services : public dos::services {
 public:
  dos::reply create_file(const char* name, std::uint16_t attributes) override;
  dos::reply open_file(const char* name, std::uint8_t access_code) override;
  dos::reply close_file(std::uint16_t handle) override;
  dos::reply read_file(std::uint16_t handle, void* buffer, std::uint16_t count) override;
  dos::reply write_file(std::uint16_t handle, const void* buffer, std::uint16_t count) override;
  dos::reply move_file_pointer(std::uint16_t handle, dos::origin from,
                               std::int32_t distance) override;

  // The command tail: one blank, then the arguments after the program name
  // joined by single blanks; empty without arguments.
  void set_command_line(int argc, const char* const* argv);

  // A program that takes no interrupts over (sonolist-render) has none to
  // take: the player's frame (host/player_frame.h) answers them with signals.
  void set_interrupt_vector(std::uint8_t number, dos::interrupt_handler handler) override;
  dos::reply get_version() override;
  void write_text(const char* text) override;
  [[noreturn]] void terminate_program() override;
  [[noreturn]] void terminate_with_code(std::uint8_t code) override;
  const dos::program_segment_prefix& prefix() override;
  // Without a break handler of its own there is nothing to hand on.
  void pass_break_to_startup_handler() override;

  // Input status never fails: standard input (or the handle) is ready while
  // a read would get a byte at once. A terminal is ready while a byte waits
  // in its input queue, a regular file until its end, a pipe or socket while
  // it holds bytes; /dev/null and other devices, a pipe at its end and a
  // closed descriptor are not ready. DOS would answer error 6 for a closed
  // handle; "not ready" lets a run without standard input play through.
  dos::reply input_status() override;
  dos::reply handle_input_status(std::uint16_t handle) override;

 private:
  dos::program_segment_prefix prefix_{};
};

// The DOS services of sonolist-render: standard output turned to standard
// error, so that the failure report, which sonolist writes to standard
// output, goes where the WAV file on standard output leaves room.
class render_dos_services final : public dos_services {
 public:
  dos::reply write_file(std::uint16_t handle, const void* buffer, std::uint16_t count) override {
    constexpr std::uint16_t standard_error = 2;
    return dos_services::write_file(handle == dos::standard_output ? standard_error : handle,
                                    buffer, count);
  }
};

// Function 40h's write itself: all of `count`, interrupted and partial
// writes retried, errors mapped as the DOS services map them.
dos::reply write_to(std::uint16_t handle, const void* buffer, std::uint16_t count);
// Whether a read of the descriptor would get a byte now: the key test.
bool input_waiting(int descriptor);

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null, so that no
// file the program opens lands on a standard handle. The first thing the
// program does.
void open_standard_descriptors();

}  // namespace host
