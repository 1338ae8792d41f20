#pragma once

// How the backend client reads JSON: the whole answer as one value, and the members of an
// object. Shared by the status and news readers and the post reader.

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace quarn {

// The answer as one JSON value with nothing but JSON white space around it, or none.
std::optional<nlohmann::json> parse_backend_json(std::string_view bytes);

// The member `key` of an object; null when it is absent or the value is not an object (which
// has no members).
const nlohmann::json* json_member(const nlohmann::json& value, const char* key);

}  // namespace quarn
