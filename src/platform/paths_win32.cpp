#include <algorithm>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/win32/path_forms.h"
#include "platform/win32/wide.h"

namespace quarn {

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return win32::windows_path_components(a.native()) == win32::windows_path_components(b.native());
}

std::filesystem::path normal_folder_path(const std::filesystem::path& path) {
    // Read with the Windows body's own rule for roots: the standard library's lexical forms
    // fold the two separators that open a network share into one, and "\\server\share" would
    // become "\server\share", a folder on the current drive.
    const std::vector<std::wstring> parts = win32::windows_path_components(path.native());
    if (parts.empty()) return path;
    const std::wstring& first = parts[0];
    const bool two_separators = first == L"\\\\";
    const bool rooted = two_separators || first.back() == L'\\';
    // A share's server and share name, or a device or verbatim prefix and the name after it,
    // belong to the root; a verbatim path ("\\?\") is passed to the system as it stands, so its
    // "." and ".." are names like any other.
    std::size_t fixed = 0;
    if (two_separators) {
        fixed = 3;
    } else if (rooted || first.back() == L':') {
        fixed = 1;
    }
    fixed = std::min(fixed, parts.size());
    const bool verbatim = two_separators && parts.size() > 1 && parts[1] == L"?";

    std::vector<std::wstring> names;
    for (std::size_t i = fixed; i < parts.size(); ++i) {
        const std::wstring& name = parts[i];
        if (!verbatim && name == L".") continue;
        if (!verbatim && name == L"..") {
            if (!names.empty() && names.back() != L"..") {
                names.pop_back();
            } else if (!rooted) {
                names.push_back(name);  // nothing lies above a root; a relative path keeps it
            }
            continue;
        }
        names.push_back(name);
    }

    std::wstring text;
    if (two_separators) {
        text = L"\\\\";
        for (std::size_t i = 1; i < fixed; ++i) text += parts[i] + (i + 1 < fixed ? L"\\" : L"");
        if (!names.empty()) text += L"\\";
    } else if (fixed == 1) {
        text = first;
    }
    for (std::size_t i = 0; i < names.size(); ++i) text += (i > 0 ? L"\\" : L"") + names[i];
    if (text.empty()) text = L".";
    return std::filesystem::path(text);
}

std::string display_path(const std::filesystem::path& path) {
    return win32::wide_to_utf8(path.native());
}

std::optional<std::string> path_unicode_text(const std::filesystem::path& path) {
    if (!win32::is_valid_utf16(path.native())) return std::nullopt;
    return win32::wide_to_utf8(path.native());
}

}  // namespace quarn
