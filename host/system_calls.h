// The system calls that the DOS services and sonolist-render's providers (its
// output file, input probe, standard streams and progress bar) make, each
// through one function pointer, so that a test can put a scripted failure (an
// errno value) or a short count where the real call would be, and see how the
// service answers.
// The pointers are the real calls unless a test replaced them; calling
// through them is as async-signal-safe as the calls themselves.
#pragma once

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>

#include <cstddef>

namespace host {

// Each behaves as the call of its name: on failure it sets errno and
// answers -1.
struct system_call_table {
  int (*open)(const char* name, int flags, mode_t mode);
  int (*close)(int descriptor);
  ssize_t (*read)(int descriptor, void* buffer, std::size_t count);
  ssize_t (*write)(int descriptor, const void* buffer, std::size_t count);
  off_t (*lseek)(int descriptor, off_t offset, int whence);
  int (*stat)(const char* name, struct stat* status);
  int (*fstat)(int descriptor, struct stat* status);
  int (*poll)(pollfd* requests, nfds_t count, int timeout_ms);
  // ioctl(FIONREAD): how many bytes wait to be read.
  int (*bytes_waiting)(int descriptor, int* count);
  // fcntl(F_GETFL): the access mode and the file status flags.
  int (*status_flags)(int descriptor);
  ssize_t (*pread)(int descriptor, void* buffer, std::size_t count, off_t offset);
  ssize_t (*pwrite)(int descriptor, const void* buffer, std::size_t count, off_t offset);
  int (*fsync)(int descriptor);
  int (*fchmod)(int descriptor, mode_t mode);
  int (*lstat)(const char* name, struct stat* status);
  ssize_t (*readlink)(const char* name, char* buffer, std::size_t size);
  int (*statfs)(const char* name, struct statfs* status);
  // fcntl(F_SETFL): sets the file status flags.
  int (*set_status_flags)(int descriptor, int flags);
  // The calls within a folder held open (or AT_FDCWD): openat, fstatat,
  // faccessat by the effective ids, linkat, renameat, unlinkat.
  int (*open_at)(int folder, const char* name, int flags, mode_t mode);
  int (*stat_at)(int folder, const char* name, struct stat* status, int flags);
  int (*access_at)(int folder, const char* name, int mode);
  int (*link_at)(int from_folder, const char* from, int to_folder, const char* to, int flags);
  int (*rename_at)(int from_folder, const char* from, int to_folder, const char* to);
  int (*unlink_at)(int folder, const char* name, int flags);
  // ioctl(TCGETS): 0 for a terminal, else -1 (ENOTTY for any other file).
  int (*terminal)(int descriptor);
};

// The calls in force. A test that replaces them puts back what it found.
extern system_call_table system_calls;

}  // namespace host
