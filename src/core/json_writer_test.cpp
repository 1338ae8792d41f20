/*
 * Checks the JSON writer against exact expected text. Each string case is written after a leading
 * "x", so append_string must append rather than replace the output. Each written form is also read
 * back through json::read, which shows the reader returns the text unchanged. The number test
 * covers both ends of the 64-bit ranges.
 */
#include "core/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "core/json_reader.h"

namespace quarn {
namespace {

TEST(AppendString, EscapesQuotesBackslashesAndControlCharactersAndNothingElse) {
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"\"", R"("\"")"},
        {"\\", R"("\\")"},
        {"/", R"("/")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80",
         "\"caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80\""},
    };
    for (const Case& c : cases) {
        // The "x" already in the buffer must survive in front of the quoted text.
        std::string out = "x";
        json::append_string(out, c.text);
        EXPECT_EQ(out, "x" + c.written);
        // The reader takes back exactly what the writer wrote.
        EXPECT_EQ(json::read<std::string>(c.written), c.text);
    }
}

TEST(AppendNumber, WritesPlainDecimal) {
    std::string out;
    json::append_number(out, std::uint64_t{0});
    out += ' ';
    // Both extremes take 20 characters, the signed minimum counting its minus sign, so they fit
    // the writer's 24-character buffer.
    json::append_number(out, std::numeric_limits<std::uint64_t>::max());
    out += ' ';
    json::append_number(out, std::numeric_limits<std::int64_t>::min());
    out += ' ';
    // A plain int goes through the same template as the fixed-width types.
    json::append_number(out, 42);
    EXPECT_EQ(out, "0 18446744073709551615 -9223372036854775808 42");
}

}  // namespace
}  // namespace quarn
