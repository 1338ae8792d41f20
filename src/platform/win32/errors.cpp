/*
 * Turns Windows error numbers and C runtime errno values into IoError: a class the store acts on,
 * the number itself, and a text. The text is the system's or the C library's message followed by "
 * (os error N)". windows_error sorts the number with windows_error_class and asks FormatMessageW
 * for the message. last_windows_error reads GetLastError, so it must come before any other call
 * that could change the thread's last error.
 */
#include "platform/win32/errors.h"

#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/win32/wide.h"

namespace quarn::win32 {
namespace {

// The system's message for the number in the user's language, without the line break that
// closes it; a number the system has no message for is said as such.
std::string system_message(std::uint32_t code) {
    wchar_t* text = nullptr;
    // FORMAT_MESSAGE_ALLOCATE_BUFFER has the system allocate the text and store its address
    // through the pointer given, hence the cast of &text. That text must be released with
    // LocalFree. The returned length excludes the terminating null.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // Any failure, including a number with no message, yields "Unknown error"; windows_error still
    // appends the number.
    if (length == 0 || text == nullptr) return "Unknown error";
    std::wstring message(text, length);
    ::LocalFree(text);
    // The system's messages end in a line break. Trailing carriage returns, line feeds and spaces
    // are stripped so that the number can follow directly.
    while (!message.empty() &&
           (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
        message.pop_back();
    }
    return wide_to_utf8(message);
}

}  // namespace

IoErrorClass windows_error_class(std::uint32_t code) {
    switch (code) {
        case ERROR_DISK_FULL:         // 112
        case ERROR_HANDLE_DISK_FULL:  // 39
        case kQuotaFull:              // 1295, the user's quota
            return IoErrorClass::diskFull;
        case ERROR_SHARING_VIOLATION:  // 32
        case ERROR_LOCK_VIOLATION:     // 33
        case ERROR_ACCESS_DENIED:      // 5
            return IoErrorClass::inUse;
        case ERROR_FILE_NOT_FOUND:  // 2
        case ERROR_PATH_NOT_FOUND:  // 3, also for a file standing where a folder belongs
        case ERROR_INVALID_DRIVE:   // 15
            return IoErrorClass::notFound;
        default:
            return IoErrorClass::other;
    }
}

IoError windows_error(std::uint32_t code) {
    IoError e;
    e.kind = windows_error_class(code);
    e.code = static_cast<int>(code);
    e.message = system_message(code) + " (os error " + std::to_string(code) + ")";
    return e;
}

IoError last_windows_error() {
    return windows_error(::GetLastError());
}

IoError c_runtime_error(int code) {
    IoError e;
    e.code = code;
    // These are the same classes as windows_error_class, but from the C library's numbers. EBUSY
    // and EPERM count as in use alongside EACCES, and ENOTDIR counts as not found, as
    // ERROR_PATH_NOT_FOUND does.
    switch (code) {
        case ENOSPC:
            e.kind = IoErrorClass::diskFull;
            break;
        case EACCES:
        case EBUSY:
        case EPERM:
            e.kind = IoErrorClass::inUse;
            break;
        case ENOENT:
        case ENOTDIR:
            e.kind = IoErrorClass::notFound;
            break;
        default:
            e.kind = IoErrorClass::other;
    }
    // The generic category gives the C library's message for the errno value, and the suffix
    // matches windows_error's.
    e.message = std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
    return e;
}

}  // namespace quarn::win32
