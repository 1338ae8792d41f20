// Fuzz target of the URL parser: no input makes it crash, and the serialisation of every URL it
// accepts parses again to the same serialisation, so that an address kept as text (a redirect
// target, a stored picture address) means the same URL when it is read back.
//
// The first byte chooses the base ('0' to '4' in the seeds): none, a special URL with every
// part, a file URL with a drive letter, a non-special URL, or one with an opaque path, so that
// relative references reach every state.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/url.h"

namespace {

const quarn::Url* base_for(std::uint8_t selector) {
    static const std::optional<quarn::Url> bases[] = {
        quarn::parse_url("https://user:pass@example.com:8443/dir/file?query#fragment"),
        quarn::parse_url("file:///C:/dir/file"),
        quarn::parse_url("sc://host/dir/file?query"),
        quarn::parse_url("sc:opaque?query"),
    };
    const std::size_t index = static_cast<std::uint8_t>(selector - '0') % 5;
    return index == 0 ? nullptr : &*bases[index - 1];
}

void check_round_trip(const quarn::Url& url) {
    const std::string href = url.href();
    const std::optional<quarn::Url> again = quarn::parse_url(href);
    if (!again || again->href() != href) {
        std::fprintf(stderr, "href %s parses to %s\n", href.c_str(),
                     again ? again->href().c_str() : "failure");
        std::abort();
    }
    // The parts must be readable on every URL, whatever its kind.
    (void)url.origin();
    (void)url.host();
    (void)url.pathname();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (const std::optional<quarn::Url> url = quarn::parse_url(input, base_for(data[0])))
        check_round_trip(*url);
    return 0;
}
