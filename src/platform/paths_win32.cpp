#include "platform/paths.h"
#include "platform/win32/path_forms.h"
#include "platform/win32/wide.h"

namespace quarn {

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return win32::windows_path_components(a.native()) == win32::windows_path_components(b.native());
}

std::string display_path(const std::filesystem::path& path) {
    return win32::wide_to_utf8(path.native());
}

std::optional<std::string> path_unicode_text(const std::filesystem::path& path) {
    if (!win32::is_valid_utf16(path.native())) return std::nullopt;
    return win32::wide_to_utf8(path.native());
}

}  // namespace quarn
