// Domain to ASCII: UTS 46 processing of a URL's domain on ICU.
//
// The URL Standard asks for the current UTS 46 mapping table, and ICU carries the table of its
// own Unicode version (15.0 for the ICU of Debian 12). Since then UTS 46 has changed the status
// of a few dozen characters that ICU already knows: some disallowed ones are now mapped or
// ignored, and U+1E9E now maps to U+00DF instead of "ss". kUts46Changes maps those characters
// the new way before ICU sees the domain; ICU's mapping of every other character is the same
// per-character mapping, so the result is that of the current table. Characters assigned after
// Unicode 15.0, and U+1806, which became valid, are still refused: ICU cannot validate them.

#include <unicode/uidna.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "core/url_encoding.h"
#include "core/url_host.h"

namespace quarn::url_detail {
namespace {

struct Uts46Change {
    char32_t first;
    char32_t last;
    char32_t mapped_first;  // 0: the characters are ignored (removed)
};

// Sorted by code point.
constexpr Uts46Change kUts46Changes[] = {
    {0x04C0, 0x04C0, 0x04CF},    // CYRILLIC LETTER PALOCHKA to its small letter
    {0x10A0, 0x10C5, 0x2D00},    // Georgian capital letters to Nuskhuri
    {0x115F, 0x1160, 0},         // Hangul fillers
    {0x17B4, 0x17B5, 0},         // Khmer inherent vowels
    {0x180E, 0x180E, 0},         // MONGOLIAN VOWEL SEPARATOR
    {0x1E9E, 0x1E9E, 0x00DF},    // LATIN CAPITAL LETTER SHARP S to sharp s
    {0x2061, 0x2063, 0},         // invisible operators
    {0x206A, 0x206F, 0},         // deprecated format characters
    {0x2132, 0x2132, 0x214E},    // TURNED CAPITAL F to its small letter
    {0x2183, 0x2183, 0x2184},    // ROMAN NUMERAL REVERSED ONE HUNDRED to its small letter
    {0x3164, 0x3164, 0},         // HANGUL FILLER
    {0xFFA0, 0xFFA0, 0},         // HALFWIDTH HANGUL FILLER
    {0x1D173, 0x1D17A, 0},       // musical symbol format characters
    {0x2F868, 0x2F868, 0x36FC},  // CJK compatibility ideographs to their unified ones
    {0x2F874, 0x2F874, 0x5F53},
    {0x2F91F, 0x2F91F, 0x243AB},
    {0x2F95F, 0x2F95F, 0x7AEE},
    {0x2F9BF, 0x2F9BF, 0x45D7},
};

// Appends c as the current UTS 46 table maps it where that differs from ICU's, else as it is.
void append_with_current_mapping(std::string& out, char32_t c) {
    const auto* change = std::upper_bound(
        std::begin(kUts46Changes), std::end(kUts46Changes), c,
        [](char32_t value, const Uts46Change& entry) { return value < entry.first; });
    if (change != std::begin(kUts46Changes) && c <= (--change)->last) {
        if (change->mapped_first != 0) append_utf8(out, change->mapped_first + (c - change->first));
        return;
    }
    append_utf8(out, c);
}

struct IdnaCloser {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

const UIDNA* uts46() {
    // The options of the URL Standard's "domain to ASCII" with beStrict false: CheckBidi and
    // CheckJoiners on, non-transitional processing, UseSTD3ASCIIRules off. CheckHyphens and
    // VerifyDnsLength are off too, but ICU has no switch for them: it always checks and reports
    // those errors, and domain_to_ascii ignores them.
    static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                       UIDNA_NONTRANSITIONAL_TO_ASCII |
                                       UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                   &status);
        return std::unique_ptr<UIDNA, IdnaCloser>(U_SUCCESS(status) ? p : nullptr);
    }();
    return idna.get();
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::u32string_view domain) {
    std::string result;
    if (std::all_of(domain.begin(), domain.end(), [](char32_t c) { return c < 0x80; })) {
        // An ASCII domain is only lower-cased, even where a label starts with "xn--": browsers
        // do not check the Punycode of a host that is already ASCII, and the web platform's
        // tests expect such hosts ("xn--a", "xn--1ug.example") to pass unchanged.
        for (char32_t c : domain) result.push_back(static_cast<char>(ascii_lower(c)));
        if (result.empty()) return std::nullopt;
        return result;
    }

    std::string input;
    for (char32_t c : domain) append_with_current_mapping(input, c);
    const UIDNA* idna = uts46();
    if (idna == nullptr) return std::nullopt;
    constexpr std::uint32_t kIgnoredErrors =
        UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
        UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    result.resize(input.size() * 4 + 64);
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const std::int32_t length = uidna_nameToASCII_UTF8(
            idna, input.data(), static_cast<std::int32_t>(input.size()), result.data(),
            static_cast<std::int32_t>(result.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && static_cast<std::size_t>(length) > result.size()) {
            result.resize(static_cast<std::size_t>(length));
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) return std::nullopt;
        result.resize(static_cast<std::size_t>(length));
        break;
    }
    if (result.empty()) return std::nullopt;
    return result;
}

}  // namespace quarn::url_detail
