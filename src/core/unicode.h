#pragma once

// Unicode helpers on ICU for texts held as UTF-8 in std::string.
//
// Texts from the network and from files are counted and cut in Unicode scalar values, never in
// bytes, so that a limit never splits a character. Paths and device names are compared after
// the full lower-case mapping of the root locale, which is locale-independent (no Turkish dotless
// i rules) and may change the length: U+0130 becomes "i" followed by U+0307, U+1E9E becomes ß.
//
// Every function accepts any bytes. Where a text is not well-formed UTF-8, each ill-formed
// sequence counts as one character and is kept unchanged; callers that must refuse such text
// ask is_valid_utf8 first.

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn {

// True when the bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD, one replacement for each maximal
// ill-formed subpart (the practice of the Unicode standard and of the web's decoders).
std::string replace_invalid_utf8(std::string_view text);

// The number of Unicode scalar values in the text.
std::size_t scalar_count(std::string_view text);

// The longest prefix of the text that holds at most max_scalars scalar values.
std::string_view cut_to_scalars(std::string_view text, std::size_t max_scalars);

// The full lower-case mapping of the root locale (Unicode's default case conversion).
std::string to_lower_full(std::string_view text);

// True when the code point has the Unicode White_Space property (U+0020, U+00A0, U+3000, ...).
bool is_white_space(char32_t c);

// The text without the White_Space characters at its end.
std::string_view trim_trailing_white_space(std::string_view text);

// The text without the White_Space characters at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace quarn
