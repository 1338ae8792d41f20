#include "app/shell/page.h"

#include <array>
#include <optional>
#include <string>

#include "core/url.h"

namespace quarn {
namespace {

struct TypeByEnding {
    std::string_view ending;
    std::string_view type;
};

// The kinds of file the page has; a file of another kind is not built in.
constexpr std::array kTypes{
    TypeByEnding{".html", "text/html"},
    TypeByEnding{".css", "text/css"},
    TypeByEnding{".js", "text/javascript"},
};

std::optional<std::string_view> media_type(std::string_view path) {
    for (const auto& [ending, type] : kTypes) {
        // The first ending that matches wins; "/package.json" matches none, since it ends in
        // "json" and not in ".js".
        if (path.ends_with(ending)) return type;
    }
    return std::nullopt;
}

}  // namespace

PageAnswer page_answer(std::string_view path) {
    if (path == "/") path = "/index.html";
    for (const PageFile& file : built_in_page_files()) {
        if (file.path != path) continue;
        const auto type = media_type(path);
        // A built-in file whose ending has no type answers 404, as if it were absent.
        if (!type) break;
        return PageAnswer{200, "OK", *type, file.bytes};
    }
    return PageAnswer{};
}

bool is_page_address(std::string_view address) {
    const std::optional<Url> url = parse_url(address);
    return url && url->scheme() == kPageScheme && url->host_kind() == HostKind::opaque &&
           url->host() == "app" && url->username().empty() && url->password().empty() &&
           !url->port() && url->pathname().starts_with('/');
}

}  // namespace quarn
