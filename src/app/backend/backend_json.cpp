#include "app/backend/backend_json.h"

namespace quarn {

// nlohmann's parser requires the whole input to be the value with JSON white space (space, tab,
// line feed, carriage return) alone around it, refuses ill-formed UTF-8 and lone surrogates in
// strings, and builds nested values without recursion. Two of its habits are not JSON and are
// refused first: it skips a byte-order mark in front, and it takes a NUL byte for the end of the
// input, so that "{}\0junk" would pass. No NUL can stand in a JSON text, not even inside a
// string, where it must be escaped.
std::optional<nlohmann::json> parse_backend_json(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
    auto value =
        nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

const nlohmann::json* json_member(const nlohmann::json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

}  // namespace quarn
