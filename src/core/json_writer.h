#pragma once

// The pieces of JSON that the launcher writes by hand, so that every file it writes has one
// exact form: strings with the standard escapes (quotation mark, reverse solidus, and every
// character below U+0020: \b \f \n \r \t by their short escapes, the others as \u00XX with
// lower-case hexadecimal digits), every other character unchanged in UTF-8, solidus included.

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

namespace quarn::json {

// Appends the text as a JSON string, quotation marks included.
void append_string(std::string& out, std::string_view text);

// Appends the integer in decimal, with a minus sign only when it is negative.
template <std::integral I>
requires(!std::is_same_v<I, bool>) void append_number(std::string& out, I value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

}  // namespace quarn::json
