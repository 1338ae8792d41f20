#pragma once

// The forms of Windows paths that the launcher tells apart, on the UTF-16 text alone (no call
// to the system, so that a path is judged the same whatever the machine holds).
//
// A full path names its volume and starts at its root: a drive letter, a colon and a separator
// ("C:\Games", "C:/Games"), a network share ("\\server\share\Games"), a device namespace
// ("\\.\C:\Games") or a verbatim path ("\\?\C:\Games"). "C:Games" is relative to the drive's
// current folder, "\Games" to the current drive and "Games" to the current folder: none of them
// is full. '\' and '/' separate alike, except in a verbatim path, which is not looked at past its
// prefix.

#include <string>
#include <string_view>
#include <vector>

namespace quarn::win32 {

bool is_full_windows_path(std::wstring_view path);

// The path's root ("C:\", "C:", "\", "\\" for the two separators that open a share, a device
// namespace or a verbatim path, or nothing) followed by the names between separators: empty
// names (repeated or closing separators) are left out, and the root is spelt with '\' whichever
// separators the path used.
std::vector<std::wstring> windows_path_components(std::wstring_view path);

}  // namespace quarn::win32
