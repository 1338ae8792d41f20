/*
 * Renders parsed argument values as text for refusals: compact_json serializes the whole value,
 * and describe_json puts a kind name in front of it, adding that serialization only for scalars.
 */
#include "app/commands/json_text.h"

namespace quarn {

std::string compact_json(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string describe_json(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return "boolean " + compact_json(value);
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            return "integer " + compact_json(value);
        case nlohmann::json::value_t::number_float:
            return "number " + compact_json(value);
        case nlohmann::json::value_t::string:
            return "string " + compact_json(value);
        case nlohmann::json::value_t::array:
            return "array";
        case nlohmann::json::value_t::object:
            return "object";
        // Covers the remaining value_t kinds, discarded and binary.
        default:
            return "no value";
    }
}

}  // namespace quarn
