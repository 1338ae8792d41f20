#include "app/commands/command_arguments.h"

#include <exception>
#include <variant>

#include "app/commands/cmd_wire.h"
#include "app/commands/json_text.h"

namespace quarn {
namespace {

std::string json_string(std::string_view text) {
    return compact_json(nlohmann::json(std::string(text)));
}

// The argument's value, or the refusal for a missing one.
Result<const nlohmann::json*, std::string> find_argument(const nlohmann::json& arguments,
                                                         std::string_view command,
                                                         std::string_view name) {
    if (arguments.is_object()) {
        const auto it = arguments.find(std::string(name));
        if (it != arguments.end()) return &*it;
    }
    return Err{argument_refusal(command, name, "the argument is missing")};
}

// A text that holds NUL names nothing that the launcher could use: a path or a name made of it
// would end at the NUL on its way to the system and mean another one.
constexpr std::string_view kNulReason = "invalid value: a string that holds the character NUL";

bool holds_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// Whether the text opens more than `limit` arrays or objects at once. Brackets inside strings
// are characters; whether the text is JSON at all is the parser's to say.
bool nested_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;  // the escaped character, a quotation mark or a backslash among them
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace

std::string argument_refusal(std::string_view command, std::string_view argument,
                             std::string_view reason) {
    return "invalid argument " + json_string(argument) + " of command " + json_string(command) +
           ": " + std::string(reason);
}

Result<nlohmann::json, std::string> parse_command_arguments(std::string_view command,
                                                            std::string_view text) {
    if (nested_deeper_than(text, kCommandArgumentsDepth)) {
        return Err{"the arguments of command " + json_string(command) + " are nested deeper than " +
                   std::to_string(kCommandArgumentsDepth) + " levels"};
    }
    // The parser reports a malformed text by throwing; nothing of it leaves this function.
    try {
        return nlohmann::json::parse(text);
    } catch (const std::exception& e) {
        return Err{"the arguments of command " + json_string(command) +
                   " are not JSON: " + std::string(e.what())};
    }
}

Result<nlohmann::json, std::string> value_argument(const nlohmann::json& arguments,
                                                   std::string_view command,
                                                   std::string_view name) {
    auto found = find_argument(arguments, command, name);
    if (!found) return Err{std::move(found).error()};
    return **found;
}

Result<std::string, std::string> text_argument(const nlohmann::json& arguments,
                                               std::string_view command, std::string_view name) {
    auto found = find_argument(arguments, command, name);
    if (!found) return Err{std::move(found).error()};
    const nlohmann::json& value = **found;
    if (!value.is_string()) {
        return Err{argument_refusal(
            command, name, "invalid type: " + describe_json(value) + ", expected a string")};
    }
    std::string text = value.get<std::string>();
    if (holds_nul(text)) return Err{argument_refusal(command, name, kNulReason)};
    return text;
}

Result<Cmd, std::string> cmd_argument(const nlohmann::json& arguments, std::string_view command,
                                      std::string_view name) {
    auto found = find_argument(arguments, command, name);
    if (!found) return Err{std::move(found).error()};
    auto decoded = decode_cmd(**found);
    if (!decoded) return Err{argument_refusal(command, name, decoded.error())};
    if (const auto* move = std::get_if<cmd::Move>(&*decoded); move && holds_nul(move->folder)) {
        return Err{argument_refusal(command, name, kNulReason)};
    }
    return std::move(decoded).value();
}

}  // namespace quarn
