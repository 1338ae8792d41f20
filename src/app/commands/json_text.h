#pragma once

// How a JSON value that the page sent is written into the text of a refusal.
//
// A refusal names what was wrong with an argument: `describe_json` gives the value's kind and,
// for a scalar, the value itself ("integer 5", "string \"5\""), never the content of a whole
// array or object; `compact_json` writes the whole value as JSON, the form that the refusals of
// `set_setting` show. Both work on values that the command arguments were parsed into
// (command_arguments.h), where an integer keeps its own type apart from a number with a fraction
// or an exponent.

#include <nlohmann/json.hpp>
#include <string>

namespace quarn {

// The value as JSON without any space: the keys of an object in ascending byte order, a text
// that is not valid UTF-8 written with U+FFFD in place of each bad sequence.
std::string compact_json(const nlohmann::json& value);

// What the value is: "null", "boolean true", "integer -3", "number 1.5", "string \"5\"",
// "array" or "object".
std::string describe_json(const nlohmann::json& value);

}  // namespace quarn
