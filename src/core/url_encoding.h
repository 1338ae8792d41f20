#pragma once

// The text helpers of the URL parser: UTF-8 in both directions and the standard's
// percent-encode sets. Internal to the parser; other code uses core/url.h.

#include <string>
#include <string_view>

#include "core/ascii.h"
#include "core/utf8.h"

namespace quarn::url_detail {

// The percent-encode sets of the URL Standard; each one contains the one before it, except that
// the fragment and query sets both extend the C0 control set.
enum class EncodeSet {
    c0_control,     // C0 controls and everything above '~'
    fragment,       // C0 control set and space " < > `
    query,          // C0 control set and space " # < >
    special_query,  // query set and '
    path,           // query set and ? ^ ` { }
    userinfo,       // path set and / : ; = @ [ \ ] |
};

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes UTF-8, turning each ill-formed sequence into one U+FFFD as the Encoding Standard's
// decoder does. A byte order mark is kept.
std::u32string decode_utf8(std::string_view bytes);
using ::quarn::append_utf8;

// Appends c's UTF-8 bytes, each byte in the set written as "%XX" with upper-case digits.
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set);
// Percent-encodes each byte of UTF-8 text that is in the set.
void append_percent_encoded(std::string& out, std::string_view utf8, EncodeSet set);
// Replaces every "%XX" with the byte it names; a '%' not followed by two hex digits stays.
std::string percent_decode(std::string_view input);

inline bool is_ascii_alpha(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
}
inline bool is_ascii_hex_digit(char32_t c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
using ::quarn::ascii_lower;
int hex_value(char32_t c);

}  // namespace quarn::url_detail
