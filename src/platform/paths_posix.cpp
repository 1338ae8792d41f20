/*
 * Implements the path rules on POSIX by working on the native byte string. Comparison splits the
 * string into a root and names, and the normal form trims the separator that the standard
 * library's lexical form leaves at the end. Text for the page has invalid UTF-8 replaced, while
 * text for files is given only when valid UTF-8.
 */
#include <string_view>
#include <vector>

#include "core/unicode.h"
#include "platform/paths.h"

namespace quarn {
namespace {

// The root ("/" when the path starts with one, else empty) and the names between separators.
std::vector<std::string_view> components(const std::string& native) {
    // For "/games//Quarn/" the result is "/", "games", "Quarn". Empty stretches between separators
    // add nothing, so "///" gives just "/" and "" gives nothing.
    std::vector<std::string_view> out;
    const std::string_view text(native);
    if (!text.empty() && text.front() == '/') out.push_back("/");
    std::size_t start = 0;
    while (start < text.size()) {
        // When no separator is left, find returns npos, and the last name runs to the end of the
        // text.
        const std::size_t end = std::min(text.find('/', start), text.size());
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return components(a.native()) == components(b.native());
}

std::filesystem::path normal_folder_path(const std::filesystem::path& path) {
    std::filesystem::path p = path.lexically_normal();
    while (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
    return p;
}

std::string display_path(const std::filesystem::path& path) {
    return replace_invalid_utf8(path.native());
}

std::optional<std::string> path_unicode_text(const std::filesystem::path& path) {
    // Bytes that are not valid UTF-8 give none, rather than text that would read back as another
    // path.
    if (!is_valid_utf8(path.native())) return std::nullopt;
    return path.native();
}

}  // namespace quarn
