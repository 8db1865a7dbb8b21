// The player's frame on Linux: the DOS services of a program that takes the
// processor and break interrupts over (as signals) and may have to end
// without static destructors; and what the frame asks of the host about
// threads and exceptions. sonolist links it; sonolist-render does not.
#pragma once

#include "host/host_dos.h"

namespace host {

class player_dos_services final : public dos_services {
 public:
  // Interrupt 0 is SIGFPE and 23h is SIGINT; the first take-over of SIGINT
  // keeps the disposition in force at start for the break to be handed on.
  // x86-64 has no overflow trap, so interrupt 4 is taken and never arrives.
  void set_interrupt_vector(std::uint8_t number, dos::interrupt_handler handler) override;
  // Ends with _exit from a taken-over handler's signal context, or once
  // end_without_static_destructors() was called; else as any program ends.
  [[noreturn]] void terminate_with_code(std::uint8_t code) override;
  // Restores the SIGINT disposition in force at start and raises SIGINT again:
  // under the default disposition the process ends by the signal; when it was
  // ignored, this returns.
  void pass_break_to_startup_handler() override;
  // Standard output goes to the real-time PC once there is one, which holds
  // it until the sound reaches it; a read of the file tells it that a
  // silence ended.
  dos::reply write_file(std::uint16_t handle, const void* buffer, std::uint16_t count) override;
  void write_text(const char* text) override;
  dos::reply read_file(std::uint16_t handle, void* buffer, std::uint16_t count) override;
};

// From now on the program ends with _exit once its exit steps have run, so no
// static destructor calls into a library whose thread may hang (an audio
// device open that never returned).
void end_without_static_destructors() noexcept;

// Whether the caller runs on the process's first thread.
bool on_main_thread() noexcept;

// Whether the exception in flight, looked at without copying it, is a lack of
// memory: std::bad_alloc, std::bad_array_new_length, or no exception at all
// (how the C++ runtime ends a program with no memory left to throw one in).
bool lack_of_storage_in_flight() noexcept;

}  // namespace host
