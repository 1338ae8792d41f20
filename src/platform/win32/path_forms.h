#pragma once

// The forms of Windows paths that the launcher tells apart, on the UTF-16 text alone (no call
// to the system, so that a path is judged the same whatever the machine holds), and the one form
// in which every path is handed to Windows' file calls (system_path, which asks the system only
// how it reads the text of a full path).
//
// A full path names its volume and starts at its root: a drive letter, a colon and a separator
// ("C:\Games", "C:/Games"), a network share ("\\server\share\Games"), a device namespace
// ("\\.\C:\Games") or a verbatim path ("\\?\C:\Games"). "C:Games" is relative to the drive's
// current folder, "\Games" to the current drive and "Games" to the current folder: none of them
// is full. '\' and '/' separate alike, except in a verbatim path, which is not looked at past its
// prefix.
//
// A path of the usual form is limited to 259 characters by the calls that take it, while a game
// folder joined with a manifest path may be longer. Every file, folder and rename call of the
// Windows body is therefore given its path through system_path, in the verbatim form, which has
// no such limit. The verbatim form is taken as it stands: no '/' is a separator there and "."
// and ".." are names like any other, and a trailing dot or space stays part of a name. So the
// path is first brought into the form that Windows' own reading would give it (GetFullPathNameW,
// which looks only at the text of a full path), and only then prefixed: the long path names
// exactly what the short one would have named.

#include <filesystem>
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

// The verbatim form of a full path that is already in the form Windows' own reading gives it
// (no '/', no "." or ".." parts): a drive path gets the prefix "\\?\", a share
// "\\server\share" becomes "\\?\UNC\server\share", a device namespace path "\\.\"
// becomes "\\?\" (both lead to the same objects), and a verbatim path stays as it is. Anything
// that is not a full path is returned unchanged: a relative path is never made verbatim.
std::wstring verbatim_form(std::wstring_view normal);

// The usual form of a path that Windows gave in the verbatim form (a final path, a volume's
// root): "\\?\C:\..." becomes "C:\...", "\\?\UNC\server\share" becomes "\\server\share";
// any other path is returned unchanged.
std::wstring usual_form(std::wstring_view path);

// The text that a file, folder or rename call is given for the path: a full path in Windows'
// reading, in its verbatim form; a verbatim path as it stands; anything else unchanged.
std::wstring system_path(const std::filesystem::path& path);

}  // namespace quarn::win32
