#pragma once

// Windows' error numbers as the installation store sees them.
//
// The store tells apart a full disk (112 ERROR_DISK_FULL, 39 ERROR_HANDLE_DISK_FULL, and 1295
// ERROR_DISK_QUOTA_EXCEEDED, a full quota, as EDQUOT is on POSIX), a file that another program
// holds (32 ERROR_SHARING_VIOLATION, 33 ERROR_LOCK_VIOLATION) or that it may not touch (5
// ERROR_ACCESS_DENIED), and a path that does not exist; everything else is "other". The text is the
// system's own message for the number, as FormatMessageW gives it without its closing line break,
// followed by " (os error N)".

#include <cstdint>
#include <system_error>

#include "platform/fs.h"

namespace quarn::win32 {

// ERROR_STOPPED_ON_SYMLINK, which mingw-w64's headers lack: what a call that was asked not to
// follow a link answers when it found one, as ELOOP answers for O_NOFOLLOW on POSIX.
inline constexpr std::uint32_t kStoppedOnLink = 681;
// ERROR_DISK_QUOTA_EXCEEDED, which mingw-w64's headers lack: the user's quota on the volume is
// full.
inline constexpr std::uint32_t kQuotaFull = 1295;

IoErrorClass windows_error_class(std::uint32_t code);

// The IoError of a Windows error number.
IoError windows_error(std::uint32_t code);

// The IoError of the calling thread's last Windows error (GetLastError).
IoError last_windows_error();

// An error of the C library's (errno), as std::filesystem and the C runtime report some of
// theirs on Windows.
IoError c_runtime_error(int code);

}  // namespace quarn::win32
