#pragma once

// The window's page: the files of ui/ built into the program at build time and served from the
// custom scheme quarn://app/, with the page security policy on every answer. The page comes
// from nowhere else, and the window goes nowhere else: every navigation and new window whose
// address is not a page address is refused (window_gtk.cpp).

#include <span>
#include <string_view>

namespace quarn {

inline constexpr std::string_view kPageScheme = "quarn";
inline constexpr std::string_view kPageStart = "quarn://app/index.html";
// The address pattern that limits the injected bridge to the page's own documents.
inline constexpr std::string_view kPagePattern = "quarn://app/*";
inline constexpr std::string_view kPagePolicy = "default-src 'self'; img-src 'self' data:";

// One file of the page: its path under quarn://app/ ("/js/main.js") and its bytes.
struct PageFile {
    std::string_view path;
    std::string_view bytes;
};

// The page's files as built into the program (generated from ui/ by cmake/EmbedPage.cmake).
std::span<const PageFile> built_in_page_files();

// Every text the page serves is UTF-8.
inline constexpr std::string_view kPageCharset = "utf-8";

// What quarn://app/ answers for a path.
struct PageAnswer {
    int status = 404;
    std::string_view reason = "Not Found";
    std::string_view media_type = "text/plain";
    std::string_view body;
};

// The file at the path ("/" is "/index.html"), or 404 with an empty body. The path is matched
// exactly as it stands: no decoding, no dot segments, no case folding.
PageAnswer page_answer(std::string_view path);

// True when the address is the page's: scheme quarn, host app, no user, password or port, and a
// path from the root. Anything else is a place the window must not go.
bool is_page_address(std::string_view address);

}  // namespace quarn
