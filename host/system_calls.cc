/*
 * Fills the table with the C library's own functions, so that a call through it costs one indirect
 * jump. Functions whose signature fits are stored by address; open, openat, fcntl and ioctl are
 * variadic, so captureless lambdas give them fixed parameters and pass result and errno on
 * untouched. Entries must keep the order of the struct's members, and one left out would be a null
 * pointer.
 */
#include "host/system_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace host {

// Constant-initialized, so it holds the real calls before any constructor runs.
constinit system_call_table system_calls{
    .open = [](const char* name, int flags, mode_t mode) { return ::open(name, flags, mode); },
    .close = ::close,
    .read = ::read,
    .write = ::write,
    .lseek = ::lseek,
    .stat = ::stat,
    .fstat = ::fstat,
    .poll = ::poll,
    .bytes_waiting = [](int descriptor,
                        int* count) { return ::ioctl(descriptor, FIONREAD, count); },
    .status_flags = [](int descriptor) { return ::fcntl(descriptor, F_GETFL); },
    .pread = ::pread,
    .pwrite = ::pwrite,
    .fsync = ::fsync,
    .fchmod = ::fchmod,
    .lstat = ::lstat,
    .readlink = ::readlink,
    .statfs = ::statfs,
    .set_status_flags = [](int descriptor,
                           int flags) { return ::fcntl(descriptor, F_SETFL, flags); },
    .open_at = [](int folder, const char* name, int flags,
                  mode_t mode) { return ::openat(folder, name, flags, mode); },
    .stat_at = ::fstatat,
    .access_at = [](int folder, const char* name,
                    int mode) { return ::faccessat(folder, name, mode, AT_EACCESS); },
    .link_at = ::linkat,
    .rename_at = ::renameat,
    .unlink_at = ::unlinkat,
    .terminal =
        [](int descriptor) {
          // tcgetattr needs somewhere to write the settings; they are dropped on return, as only
          // its result tells whether the descriptor is a terminal.
          termios settings{};
          return ::tcgetattr(descriptor, &settings);
        },
};

}  // namespace host
