/*
 * Carries out DOS file and input-status calls as Linux system calls. Create and open both pass
 * through open_uninterrupted and then opened, which turns away directories and descriptors too
 * large for a handle; the number it replies is what read, write, seek and close take. Where one of
 * these calls fails, errno picks the DOS code. Reads and writes loop until the count is met or no
 * more can move.
 */
#include "host/host_dos.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/notes.h"
#include "host/system_calls.h"

namespace host {
namespace {

using dos::failure;
using dos::success;

bool parent_directory_exists(const char* name) {
  const std::string path(name);
  const auto slash = path.find_last_of('/');
  // ENOENT alone does not tell a missing file from a missing folder, so the folder is looked up:
  // a/b gives a, b gives the current folder and /b gives the root.
  const std::string parent = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  struct stat status {};
  return system_calls.stat(parent.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Open and create share one translation of errno.
std::uint16_t open_error(int error_number, const char* name) {
  switch (error_number) {
    case ENOENT:
      return parent_directory_exists(name) ? dos::error::file_not_found
                                           : dos::error::path_not_found;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return dos::error::path_not_found;
    case EMFILE:
    case ENFILE: return dos::error::too_many_open_files;
    case EACCES:
    case EPERM:
    case EROFS:
    // A directory opened for writing fails here with EISDIR; opened read-only it succeeds, and
    // opened() refuses it with the same code.
    case EISDIR: return dos::error::access_denied;
    default: return dos::error::general_failure;
  }
}

// An open that waits, as on a FIFO without a writer, may be interrupted by a
// signal; DOS has no such failure.
int open_uninterrupted(const char* name, int flags, mode_t mode = 0) {
  int descriptor = -1;
  do {
    descriptor = system_calls.open(name, flags, mode);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

// DOS refuses to open a directory as a file, and its handles are 16-bit.
dos::reply opened(int descriptor, const char* name) {
  // errno is still the open's own, as nothing has run in between; it goes by value, so the stat
  // inside open_error cannot change it.
  if (descriptor < 0) return failure(open_error(errno, name));
  struct stat status {};
  if (system_calls.fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
    system_calls.close(descriptor);
    return failure(dos::error::access_denied);
  }
  // 65535 is the last number that fits. 65536 cut to 16 bits would be 0, standard input, so it is
  // closed and reported as too many files.
  if (descriptor > 0xFFFF) {
    system_calls.close(descriptor);
    return failure(dos::error::too_many_open_files);
  }
  return success(static_cast<std::uint32_t>(descriptor));
}

// A write gives EBADF both for a closed descriptor and for one open without write access. The
// status flags tell them apart: a closed one has none to give.
bool opened_read_only(int descriptor) {
  const int flags = system_calls.status_flags(descriptor);
  return flags >= 0 && (flags & O_ACCMODE) == O_RDONLY;
}

}  // namespace

dos::reply dos_services::create_file(const char* name, std::uint16_t /*attributes*/) {
  // An existing file is emptied, and a new one gets 0666 less the umask. O_NOCTTY keeps a terminal
  // opened by name from becoming the controlling one.
  return opened(open_uninterrupted(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666),
                name);
}

dos::reply dos_services::open_file(const char* name, std::uint8_t access_code) {
  int flags = 0;
  switch (static_cast<dos::access>(access_code)) {
    case dos::access::read_only: flags = O_RDONLY; break;
    case dos::access::write_only: flags = O_WRONLY; break;
    case dos::access::read_write: flags = O_RDWR; break;
    default: return failure(dos::error::invalid_access_code);
  }
  return opened(open_uninterrupted(name, flags | O_CLOEXEC | O_NOCTTY), name);
}

// EINTR counts as success and the close is not repeated: the number could by then belong to a file
// another thread opened.
dos::reply dos_services::close_file(std::uint16_t handle) {
  // On Linux a close interrupted by a signal has released the descriptor all the same.
  if (system_calls.close(handle) != 0 && errno != EINTR) {
    return failure(errno == EBADF ? dos::error::invalid_handle : dos::error::general_failure);
  }
  return success(0);
}

dos::reply dos_services::read_file(std::uint16_t handle, void* buffer, std::uint16_t count) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  // A pipe or terminal may hand over less than asked, so reading goes on until the count or the
  // end. A count of 0 makes no system call.
  while (done < count) {
    const ssize_t moved = system_calls.read(handle, bytes + done, count - done);
    if (moved == 0) break;
    if (moved < 0) {
      if (errno == EINTR) continue;
      if (errno == EBADF) return failure(dos::error::invalid_handle);
      if (errno == EISDIR) return failure(dos::error::access_denied);
      return failure(dos::error::general_failure);
    }
    done += static_cast<std::size_t>(moved);
  }
  return success(static_cast<std::uint32_t>(done));
}

dos::reply dos_services::write_file(std::uint16_t handle, const void* buffer, std::uint16_t count) {
  return write_to(handle, buffer, count);
}

// With 1000 bytes asked and room for 600, one write moves 600, the next fails with ENOSPC, and the
// reply is success with 600; callers must compare the count.
dos::reply write_to(std::uint16_t handle, const void* buffer, std::uint16_t count) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t moved = system_calls.write(handle, bytes + done, count - done);
    if (moved < 0) {
      if (errno == EINTR) continue;
      // A full disk is a short count, never a failure.
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
      if (errno == EBADF) {
        return failure(opened_read_only(handle) ? dos::error::access_denied
                                                : dos::error::invalid_handle);
      }
      return failure(dos::error::general_failure);
    }
    done += static_cast<std::size_t>(moved);
  }
  if (handle == STDOUT_FILENO) notes::standard_output_wrote(bytes, done);
  return success(static_cast<std::uint32_t>(done));
}

dos::reply dos_services::move_file_pointer(std::uint16_t handle, dos::origin from,
                                           std::int32_t distance) {
  int whence = SEEK_CUR;
  switch (from) {
    case dos::origin::start: whence = SEEK_SET; break;
    case dos::origin::current: whence = SEEK_CUR; break;
    case dos::origin::end: whence = SEEK_END; break;
    default: return failure(dos::error::invalid_function);
  }
  // The distance is signed: -10 from the end of a 100-byte file gives 90. A position before the
  // start fails with EINVAL and becomes general_failure.
  const off_t position = system_calls.lseek(handle, distance, whence);
  if (position < 0) {
    if (errno == ESPIPE) return failure(dos::error::invalid_function);
    if (errno == EBADF) return failure(dos::error::invalid_handle);
    return failure(dos::error::general_failure);
  }
  return success(static_cast<std::uint32_t>(position));
}

namespace {

// Whether a read of the descriptor would get a byte now, without waiting.
bool input_ready(int descriptor) {
  struct stat status {};
  if (system_calls.fstat(descriptor, &status) != 0) return false;
  if (S_ISREG(status.st_mode)) {
    const off_t position = system_calls.lseek(descriptor, 0, SEEK_CUR);
    return position >= 0 && position < status.st_size;
  }
  if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) {
    // The bytes are counted because a pipe whose writers are gone would read as its end without
    // waiting, and yet holds no key.
    int waiting = 0;
    return system_calls.bytes_waiting(descriptor, &waiting) == 0 && waiting > 0;
  }
  if (S_ISCHR(status.st_mode) && ::isatty(descriptor) == 1) {
    // A hung-up terminal polls as readable, but no byte waits on it.
    pollfd request{.fd = descriptor, .events = POLLIN, .revents = 0};
    int polled = 0;
    do {
      polled = system_calls.poll(&request, 1, 0);
    } while (polled < 0 && errno == EINTR);
    return polled == 1 && (request.revents & POLLIN) != 0 &&
           (request.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
  }
  // /dev/null would poll as readable and read as its end; other devices are
  // no keyboard.
  return false;
}

dos::reply input_status_of(int descriptor) {
  return success(input_ready(descriptor) ? 0xFF : 0x00);
}

}  // namespace

bool input_waiting(int descriptor) {
  return input_ready(descriptor);
}

dos::reply dos_services::input_status() {
  return input_status_of(STDIN_FILENO);
}

dos::reply dos_services::handle_input_status(std::uint16_t handle) {
  return input_status_of(handle);
}

}  // namespace host
