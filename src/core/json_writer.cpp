/*
 * Appends text to a buffer as a quoted JSON string, escaping only quotes, backslashes and control
 * bytes; every other byte, UTF-8 included, is copied unchanged.
 */
#include "core/json_writer.h"

namespace quarn::json {

void append_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : text) {
        // The unsigned cast keeps bytes 0x80 and above from reading as negative, so they are
        // copied rather than escaped.
        const auto c = static_cast<unsigned char>(ch);
        // clang-format off
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(ch);
                }
        }
        // clang-format on
    }
    out.push_back('"');
}

}  // namespace quarn::json
