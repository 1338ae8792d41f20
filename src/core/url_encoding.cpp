#include "core/url_encoding.h"

#include <cstdint>

namespace quarn::url_detail {

std::u32string decode_utf8(std::string_view bytes) {
    // The Encoding Standard's decoder: a sequence ends as U+FFFD at the first byte that cannot
    // continue it, and that byte is read again as the start of the next sequence. Overlong
    // forms and surrogates are caught by narrowing the range of the first continuation byte.
    std::u32string out;
    out.reserve(bytes.size());
    char32_t cp = 0;
    int needed = 0;
    int seen = 0;
    std::uint8_t lower = 0x80;
    std::uint8_t upper = 0xBF;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        if (needed == 0) {
            if (b < 0x80) {
                out.push_back(b);
            } else if (b >= 0xC2 && b <= 0xDF) {
                needed = 1;
                cp = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                if (b == 0xE0) lower = 0xA0;
                if (b == 0xED) upper = 0x9F;
                needed = 2;
                cp = b & 0x0F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                if (b == 0xF0) lower = 0x90;
                if (b == 0xF4) upper = 0x8F;
                needed = 3;
                cp = b & 0x07;
            } else {
                out.push_back(kReplacementCharacter);
            }
            continue;
        }
        if (b < lower || b > upper) {
            cp = 0;
            needed = seen = 0;
            lower = 0x80;
            upper = 0xBF;
            out.push_back(kReplacementCharacter);
            --i;  // read this byte again as the start of a sequence
            continue;
        }
        lower = 0x80;
        upper = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
        if (++seen == needed) {
            out.push_back(cp);
            cp = 0;
            needed = seen = 0;
        }
    }
    if (needed != 0) out.push_back(kReplacementCharacter);
    return out;
}

namespace {

bool in_set(std::uint8_t b, EncodeSet set) {
    if (b < 0x20 || b > 0x7E) return true;
    switch (set) {
        case EncodeSet::c0_control:
            return false;
        case EncodeSet::fragment:
            return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
        case EncodeSet::special_query:
            if (b == '\'') return true;
            [[fallthrough]];
        case EncodeSet::query:
            return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
        case EncodeSet::userinfo:
            if (b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
                (b >= '[' && b <= ']') || b == '|')
                return true;
            [[fallthrough]];
        case EncodeSet::path:
            return in_set(b, EncodeSet::query) || b == '?' || b == '^' || b == '`' || b == '{' ||
                   b == '}';
    }
    return true;
}

void append_byte(std::string& out, std::uint8_t b, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (in_set(b, set)) {
        out.push_back('%');
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0F]);
    } else {
        out.push_back(static_cast<char>(b));
    }
}

}  // namespace

void append_percent_encoded(std::string& out, char32_t c, EncodeSet set) {
    if (c < 0x80) {
        append_byte(out, static_cast<std::uint8_t>(c), set);
        return;
    }
    std::string bytes;
    append_utf8(bytes, c);
    append_percent_encoded(out, bytes, set);
}

void append_percent_encoded(std::string& out, std::string_view utf8, EncodeSet set) {
    for (char ch : utf8) append_byte(out, static_cast<std::uint8_t>(ch), set);
}

int hex_value(char32_t c) {
    if (is_ascii_digit(c)) return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
            is_ascii_hex_digit(input[i + 2])) {
            const int byte = hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]);
            out.push_back(static_cast<char>(byte));
            i += 2;
        } else {
            out.push_back(input[i]);
        }
    }
    return out;
}

}  // namespace quarn::url_detail
