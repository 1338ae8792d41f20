#pragma once

// What starting a program from a file of the game's needs on Windows beyond CreateProcessW.
//
// The program file is looked at as itself first, as the POSIX body looks at it before it marks
// it executable: a link standing where the program belongs is refused, and so is a file with
// more than one name, whose other names may lie outside the launcher's folders; the check that
// the game runs (a game file in use) counts on it. The file is held while the program starts,
// without sharing deletion, so that nothing can be renamed into its place between the look and
// the start.
//
// A program whose manifest asks for an administrator (a prerequisite installer) cannot be
// started by CreateProcessW, which answers ERROR_ELEVATION_REQUIRED (740); the shell can, and
// asks the player for the administrator's consent on the way, as Windows' "run as
// administrator" does.

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/fs.h"

namespace quarn::win32 {

// ERROR_ELEVATION_REQUIRED, which mingw-w64's headers lack: CreateProcessW's answer for a
// program that must run as an administrator.
inline constexpr DWORD kElevationRequired = 740;

// Why a program file, opened as itself and seen with these attributes, reparse tag and number
// of names, may not be started: a link (kStoppedOnLink), a file with more than one name
// (ERROR_TOO_MANY_LINKS), anything but a regular file (ERROR_ACCESS_DENIED, as the system
// refuses to start a folder). None when it may.
std::optional<DWORD> program_file_refusal(DWORD attributes, DWORD reparse_tag, DWORD names);

// The program file, held; the refusal above as an error.
Result<FileHandle, IoError> hold_program_file(const std::filesystem::path& program);

// Starts the program through the shell with the "runas" verb, which asks the player to let it
// run as an administrator; the arguments are joined by the standard quoting rules. The handle of
// its process, or the system's error (ERROR_CANCELLED when the player said no).
Result<FileHandle, IoError> start_through_shell(const std::wstring& program,
                                                const std::vector<std::wstring>& arguments,
                                                const std::optional<std::wstring>& working_folder);

}  // namespace quarn::win32
