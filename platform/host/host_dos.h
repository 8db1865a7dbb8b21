// The DOS services on Linux: handles are file descriptors, and each failure
// is answered with the DOS error code that fits the errno value.
#pragma once

#include "dosio/dos_services.h"

namespace host {

class dos_services final : public dos::services {
 public:
  dos::reply create_file(const char* name, std::uint16_t attributes) override;
  dos::reply open_file(const char* name, std::uint8_t access_code) override;
  dos::reply close_file(std::uint16_t handle) override;
  dos::reply read_file(std::uint16_t handle, void* buffer, std::uint16_t count) override;
  dos::reply write_file(std::uint16_t handle, const void* buffer, std::uint16_t count) override;
  dos::reply move_file_pointer(std::uint16_t handle, dos::origin from,
                               std::int32_t distance) override;
  // Input status never fails: standard input (or the handle) is ready while
  // a read would get a byte at once. A terminal is ready while a byte waits
  // in its input queue, a regular file until its end, a pipe or socket while
  // it holds bytes; /dev/null and other devices, a pipe at its end and a
  // closed descriptor are not ready. DOS would answer error 6 for a closed
  // handle; "not ready" lets a run without standard input play through.
  dos::reply input_status() override;
  dos::reply handle_input_status(std::uint16_t handle) override;
};

}  // namespace host
