#pragma once

// Reading the arguments of a page command.
//
// The page calls a command with an object of named arguments, which reaches the native side as
// JSON text. The text is parsed with nlohmann's parser, whose values keep an integer's type
// apart from a number with a fraction or an exponent, so the readers below (and `decode_cmd`)
// can refuse 5.0 where an integer is wanted. A command then takes its arguments one by one, in
// the order its table lists them; an argument that is missing or of the wrong JSON type refuses
// the call with a text that names the argument and the command, followed by the reader's
// reason:
//
//   invalid argument "name" of command "set_setting": invalid type: integer 5, expected a string
//
// A text that a command takes (a text argument, the folder of a move) is refused when it holds
// the character NUL, which no path or name can hold:
//
//   invalid argument "id" of command "post_picture": invalid value: a string that holds the
//   character NUL
//
// No command reads deeper than a few levels, while a value nested a hundred thousand levels
// deep would overflow the stack of whatever copies, compares or writes it (such values are
// recursive). Arguments nested deeper than kCommandArgumentsDepth levels, the arguments object
// being the first, are refused before they are parsed:
//
//   the arguments of command "set_setting" are nested deeper than 64 levels
//
// Keys that no command reads are ignored. Arguments that are not an object have no keys, so
// every argument is missing from them.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/session/cmd.h"
#include "core/result.h"

namespace quarn {

// The deepest nesting of arrays and objects that a call's arguments may hold.
inline constexpr std::size_t kCommandArgumentsDepth = 64;

// The refusal of a call whose argument could not be taken, for the given reason.
std::string argument_refusal(std::string_view command, std::string_view argument,
                             std::string_view reason);

// The call's arguments from their JSON text; a text that is not exactly one JSON value is
// refused with the parser's reason, one nested too deeply with the depth.
Result<nlohmann::json, std::string> parse_command_arguments(std::string_view command,
                                                            std::string_view text);

// An argument that may hold any JSON value, null included, but must be given.
Result<nlohmann::json, std::string> value_argument(const nlohmann::json& arguments,
                                                   std::string_view command, std::string_view name);

// An argument that must be a JSON string without NUL.
Result<std::string, std::string> text_argument(const nlohmann::json& arguments,
                                               std::string_view command, std::string_view name);

// An argument that holds a command to the session in its wire form (cmd_wire.h); a move's
// folder without NUL.
Result<Cmd, std::string> cmd_argument(const nlohmann::json& arguments, std::string_view command,
                                      std::string_view name);

}  // namespace quarn
