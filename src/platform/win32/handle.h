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

// IO_REPARSE_TAG_APPEXECLINK, which mingw-w64's headers lack: the stub by which an app from the
// Store is started, a file that is neither a program of its own nor a name for another file.
inline constexpr DWORD kAppExecutionLinkTag = 0x8000001B;

// What a file or folder is, by its attributes and, for a reparse point, its reparse tag; the
// one rule that every Windows body asks. A reparse point is a link only when its tag is a name
// surrogate: a symbolic link, a junction, or another tag by which the system takes the name for
// another one. An app-execution link is `other`. Every other reparse point (a cloud file or
// folder that is not yet on this machine, a deduplicated file, a file that the system keeps
// compressed) stands for a file or folder of its own at this name, which a filter serves: it is
// that file or folder.
FileKind kind_from_attributes(DWORD attributes, DWORD reparse_tag);

// The value of an environment variable, read from the process's own environment block (the C
// runtime keeps a narrow copy of its own that Windows' calls do not see); none when it is unset.
std::optional<std::wstring> environment_variable(const wchar_t* name);

}  // namespace quarn::win32
