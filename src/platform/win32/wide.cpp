/*
 * Converts text between UTF-8 and UTF-16 by hand, putting U+FFFD for each ill-formed UTF-8 subpart
 * and each lone surrogate. utf8_to_wide checks every sequence byte by byte against the second-byte
 * range its lead byte allows. Both UTF-16 walks pair a high surrogate only with a low one right
 * after it, and encoding to UTF-8 goes through append_utf8.
 */
#include "platform/win32/wide.h"

#include <cstdint>

#include "core/utf8.h"

namespace quarn::win32 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_high_surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool is_low_surrogate(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Above U+FFFF the value less 0x10000 splits into two 10-bit halves: U+1F600 gives 0xF600, then
// 0xD83D and 0xDE00.
void append_utf16(std::wstring& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<wchar_t>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
    }
}

}  // namespace

std::wstring utf8_to_wide(std::string_view utf8) {
    std::wstring out;
    // Each input byte yields at most one unit, except four-byte sequences, which yield two, so
    // this reserve is an upper bound.
    out.reserve(utf8.size());
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(utf8[i]); };
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::uint8_t lead = byte(i);
        if (lead < 0x80) {
            out.push_back(static_cast<wchar_t>(lead));
            ++i;
            continue;
        }
        // The length of the sequence and the range its second byte must fall in (Table 3-7 of
        // the Unicode standard); the later bytes are always 0x80..0xBF.
        std::size_t length = 0;
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
        }
        // Lead bytes C0, C1 and F5..FF, and stray continuation bytes, start no sequence and cost
        // one replacement each.
        if (length == 0) {
            out.push_back(static_cast<wchar_t>(kReplacement));
            ++i;
            continue;
        }
        // Keeps the lead's payload bits: for length 3 the mask is 0xFF >> 4 = 0x0F.
        char32_t c = lead & (0xFF >> (length + 1));
        std::size_t taken = 1;
        // Stops at the end of input or at the first out-of-range byte, which is not consumed and
        // starts the next sequence.
        for (; taken < length && i + taken < utf8.size(); ++taken) {
            const std::uint8_t next = byte(i + taken);
            const std::uint8_t min = taken == 1 ? low : 0x80;
            const std::uint8_t max = taken == 1 ? high : 0xBF;
            if (next < min || next > max) break;
            c = (c << 6) | (next & 0x3F);
        }
        // A sequence cut short is one maximal ill-formed subpart: one replacement for all of it.
        append_utf16(out, taken == length ? c : kReplacement);
        // For E2 82 41, one U+FFFD covers E2 82 and 41 is read next as 'A'.
        i += taken;
    }
    return out;
}

std::string wide_to_utf8(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t c = static_cast<char16_t>(wide[i]);
        if (is_high_surrogate(c) && i + 1 < wide.size() &&
            is_low_surrogate(static_cast<char16_t>(wide[i + 1]))) {
            // For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = U+1F600, and the low unit is
            // skipped.
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char16_t>(wide[i + 1]) - 0xDC00);
            ++i;
        } else if (is_high_surrogate(c) || is_low_surrogate(c)) {
            c = kReplacement;
        }
        append_utf8(out, c);
    }
    return out;
}

// Empty text is valid; returns false at the first unpaired surrogate.
bool is_valid_utf16(std::wstring_view wide) {
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const char32_t c = static_cast<char16_t>(wide[i]);
        if (is_high_surrogate(c) && i + 1 < wide.size() &&
            is_low_surrogate(static_cast<char16_t>(wide[i + 1]))) {
            ++i;
        } else if (is_high_surrogate(c) || is_low_surrogate(c)) {
            return false;
        }
    }
    return true;
}

}  // namespace quarn::win32
