#pragma once

// Small helpers shared by the Windows bodies of the platform layer.

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/fs.h"

namespace quarn::win32 {

// The HANDLE that a FileHandle owns.
inline HANDLE handle_of(const FileHandle& file) {
    return reinterpret_cast<HANDLE>(file.get());
}

// Takes ownership of a HANDLE that CreateFileW returned (INVALID_HANDLE_VALUE when it failed).
inline FileHandle own_handle(HANDLE handle) {
    return FileHandle(reinterpret_cast<std::intptr_t>(handle));
}

inline std::uint64_t file_time_value(const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// What a file's attributes say it is. Every reparse point counts as a link: a symbolic link or
// a junction, or anything else that the system would follow somewhere else when it is opened.
FileKind kind_from_attributes(DWORD attributes);

// The value of an environment variable, read from the process's own environment block (the C
// runtime keeps a narrow copy of its own that Windows' calls do not see); none when it is unset.
std::optional<std::wstring> environment_variable(const wchar_t* name);

}  // namespace quarn::win32
