#pragma once

// The pieces of JSON that the launcher writes by hand, so that every file it writes has one
// exact form: strings with the standard escapes (quotation mark, reverse solidus, and every
// character below U+0020: \b \f \n \r \t by their short escapes, the others as \u00XX with
// lower-case hexadecimal digits), every other character unchanged in UTF-8, solidus included.

#include <cstdint>
#include <string>
#include <string_view>

namespace quarn::json {

// Appends the text as a JSON string, quotation marks included.
void append_string(std::string& out, std::string_view text);

// Appends the number in decimal, with a minus sign only when it is negative.
void append_number(std::string& out, std::uint64_t value);
void append_number(std::string& out, std::int64_t value);

}  // namespace quarn::json
