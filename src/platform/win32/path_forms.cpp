/*
 * Implements the textual path checks declared in the header: deciding whether a path is full,
 * splitting it into its root and names, and switching between the usual and verbatim prefixes.
 * system_path is the only function here that calls the system: it passes a full path through
 * GetFullPathNameW so that "/", "." and ".." are read as Windows reads them, then hands the result
 * to verbatim_form.
 */
#include "platform/win32/path_forms.h"

#include <windows.h>

namespace quarn::win32 {
namespace {

constexpr std::wstring_view kVerbatim = L"\\\\?\\";
constexpr std::wstring_view kVerbatimShare = L"\\\\?\\UNC\\";
constexpr std::wstring_view kDevice = L"\\\\.\\";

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
    // The third character must not be a separator, so "\\" alone and three separators in a row do
    // not count as a share, device or verbatim opening.
    return path.size() >= 3 && is_separator(path[0]) && is_separator(path[1]) &&
           !is_separator(path[2]);
}

}  // namespace

bool is_full_windows_path(std::wstring_view path) {
    if (opens_with_two_separators(path)) return true;
    // The separator after the colon is what keeps "C:" and "C:Games", both relative to a drive's
    // current folder, from counting as full.
    return has_drive(path) && path.size() >= 3 && is_separator(path[2]);
}

std::vector<std::wstring> windows_path_components(std::wstring_view path) {
    std::vector<std::wstring> out;
    std::size_t start = 0;
    if (opens_with_two_separators(path)) {
        // The two opening separators become one root entry, and the share's server and name follow
        // as ordinary names.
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
        // Skipping one past the separator makes a repeated or closing separator produce an empty
        // range, which the check above leaves out.
        start = end + 1;
    }
    return out;
}

std::wstring verbatim_form(std::wstring_view normal) {
    if (!is_full_windows_path(normal)) return std::wstring(normal);
    // The verbatim and device prefixes are tested before the generic two-separator case because
    // both of them also open with two separators.
    if (normal.starts_with(kVerbatim)) return std::wstring(normal);
    if (normal.starts_with(kDevice)) {
        return std::wstring(kVerbatim) + std::wstring(normal.substr(kDevice.size()));
    }
    if (opens_with_two_separators(normal)) {
        return std::wstring(kVerbatimShare) + std::wstring(normal.substr(2));
    }
    return std::wstring(kVerbatim) + std::wstring(normal);
}

std::wstring usual_form(std::wstring_view path) {
    if (path.starts_with(kVerbatimShare)) {
        return L"\\\\" + std::wstring(path.substr(kVerbatimShare.size()));
    }
    if (path.starts_with(kVerbatim)) return std::wstring(path.substr(kVerbatim.size()));
    return std::wstring(path);
}

std::wstring system_path(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    // A relative path stays as it is: only the system knows what it is relative to.
    if (!is_full_windows_path(text) || text.starts_with(kVerbatim)) return text;
    // Sixteen spare characters usually let the first call succeed, since the full path is seldom
    // much longer than the text.
    std::wstring normal(text.size() + 16, L'\0');
    for (;;) {
        const DWORD n = ::GetFullPathNameW(text.c_str(), static_cast<DWORD>(normal.size()),
                                           normal.data(), nullptr);
        // A path that Windows cannot read is handed over as given, for the call to refuse.
        if (n == 0) return text;
        // On success n excludes the terminating NUL and is smaller than the buffer; for example a
        // 40-character result in a 56-character buffer returns 40.
        if (n < normal.size()) {
            normal.resize(n);
            break;
        }
        normal.resize(n);  // n counts the terminating NUL when the buffer was too small
    }
    return verbatim_form(normal);
}

}  // namespace quarn::win32
