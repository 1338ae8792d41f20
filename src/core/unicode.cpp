#include "core/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "core/ascii.h"

namespace quarn {
namespace {

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::int64_t length = static_cast<std::int64_t>(text.size());
    std::int64_t i = 0;
    while (i < length) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string replace_invalid_utf8(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(text);
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::int64_t length = static_cast<std::int64_t>(text.size());
    std::string out;
    out.reserve(text.size() + 8);
    std::int64_t i = 0;
    while (i < length) {
        const std::int64_t start = i;
        UChar32 c;
        // U8_NEXT stops after the maximal subpart of an ill-formed sequence, so each such
        // subpart becomes one replacement character.
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            out.append("\xEF\xBF\xBD");
        } else {
            out.append(
                text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return out;
}

std::size_t scalar_count(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::int64_t length = static_cast<std::int64_t>(text.size());
    std::size_t count = 0;
    for (std::int64_t i = 0; i < length; ++count) U8_FWD_1(s, i, length);
    return count;
}

std::string_view cut_to_scalars(std::string_view text, std::size_t max_scalars) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::int64_t length = static_cast<std::int64_t>(text.size());
    std::int64_t i = 0;
    for (std::size_t n = 0; n < max_scalars && i < length; ++n) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
    }
    return text.substr(0, static_cast<std::size_t>(i));
}

std::string to_lower_full(std::string_view text) {
    // ASCII letters have no special casing in the root locale, so the common case of an ASCII
    // path needs no trip through ICU.
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out) {
            c = ascii_lower(c);
        }
        return out;
    }
    // Each character is mapped on its own. ICU's conversion of a whole text applies the one
    // context rule of the root locale, Final_Sigma, which would map the same capital sigma to
    // two different letters depending on its neighbours; paths are compared character by
    // character, so "ΑΣ" and "ασ" must come out alike. A character alone has no cased letter
    // before it, so ICU maps it by its unconditional full mapping.
    std::string out;
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0x80) {
            // ASCII, or an ill-formed sequence, which is kept unchanged.
            const char b = ascii_lower(text[static_cast<std::size_t>(start)]);
            if (c < 0) {
                out.append(text.substr(static_cast<std::size_t>(start),
                                       static_cast<std::size_t>(i - start)));
            } else {
                out.push_back(b);
            }
            continue;
        }
        UErrorCode status = U_ZERO_ERROR;
        icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data() + start, i - start), sink,
                                  nullptr, status);
        // The mapping itself cannot fail; only running out of memory can, and then the
        // character is kept as it stands rather than dropped.
        if (U_FAILURE(status)) {
            out.append(
                text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return out;
}

bool is_white_space(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

std::string_view trim_trailing_white_space(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t end = text.size();
    while (end > 0) {
        // Step back over at most three continuation bytes to the start of the last character,
        // then decode it forwards; it must end exactly where the text does.
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && U8_IS_TRAIL(s[start])) --start;
        std::int32_t i = 0;
        const auto length = static_cast<std::int32_t>(end - start);
        UChar32 c;
        U8_NEXT(s + start, i, length, c);
        if (c < 0 || i != length || !is_white_space(static_cast<char32_t>(c))) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
        start = next;
    }
    return trim_trailing_white_space(text.substr(static_cast<std::size_t>(start)));
}

}  // namespace quarn
