#include "platform/win32/path_forms.h"

namespace quarn::win32 {
namespace {

bool is_separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

bool is_drive_letter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

bool has_drive(std::wstring_view path) {
    return path.size() >= 2 && is_drive_letter(path[0]) && path[1] == L':';
}

// Two separators and then a name: a share, a device namespace ("\\.\") or a verbatim path
// ("\\?\").
bool opens_with_two_separators(std::wstring_view path) {
    return path.size() >= 3 && is_separator(path[0]) && is_separator(path[1]) &&
           !is_separator(path[2]);
}

}  // namespace

bool is_full_windows_path(std::wstring_view path) {
    if (opens_with_two_separators(path)) return true;
    return has_drive(path) && path.size() >= 3 && is_separator(path[2]);
}

std::vector<std::wstring> windows_path_components(std::wstring_view path) {
    std::vector<std::wstring> out;
    std::size_t start = 0;
    if (opens_with_two_separators(path)) {
        out.push_back(L"\\\\");
        start = 2;
    } else if (has_drive(path)) {
        std::wstring root(path.substr(0, 2));
        start = 2;
        if (path.size() > 2 && is_separator(path[2])) {
            root.push_back(L'\\');
            start = 3;
        }
        out.push_back(root);
    } else if (!path.empty() && is_separator(path[0])) {
        out.push_back(L"\\");
        start = 1;
    }
    while (start < path.size()) {
        std::size_t end = start;
        while (end < path.size() && !is_separator(path[end])) ++end;
        if (end > start) out.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace quarn::win32
