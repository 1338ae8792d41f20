/*
 * Turns one named setting and its JSON value into a session command or a refusal text.
 * setting_command only checks the value. set_setting calls it first, so a refused value never
 * reaches the start-at-login entry, and for startWithWindows it brings the entry in line before
 * handing back the same command.
 */
#include "app/commands/set_setting.h"

#include <cstdint>

#include "app/commands/json_text.h"

namespace quarn {
namespace {

std::string cannot_be(std::string_view name, const nlohmann::json& value) {
    return std::string(name) + " cannot be " + compact_json(value);
}

}  // namespace

Result<Cmd, std::string> setting_command(std::string_view name, const nlohmann::json& value) {
    if (name == "limit") {
        if (value.is_null()) return Cmd{cmd::SetLimit{}};
        // Two checks are needed because the parser keeps a positive integer as unsigned and a
        // negative one as signed. Unsigned 0 passes neither check and is refused, and so do
        // floating values such as 5.0.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > 0) {
            return Cmd{cmd::SetLimit{value.get<std::uint64_t>()}};
        }
        // This catches a positive value held as a signed integer. Parsed "-0" lands here as 0,
        // fails the test and is refused as "limit cannot be 0".
        if (value.is_number_integer() && value.get<std::int64_t>() > 0) {
            return Cmd{cmd::SetLimit{static_cast<std::uint64_t>(value.get<std::int64_t>())}};
        }
        return Err{cannot_be(name, value)};
    }
    if (name == "closeOnPlay") {
        if (!value.is_boolean()) return Err{cannot_be(name, value)};
        return Cmd{cmd::SetCloseOnPlay{value.get<bool>()}};
    }
    if (name == "startWithWindows") {
        if (!value.is_boolean()) return Err{cannot_be(name, value)};
        return Cmd{cmd::SetStartWithWindows{value.get<bool>()}};
    }
    return Err{"there is no setting " + std::string(name)};
}

Result<Cmd, std::string> set_setting(std::string_view name, const nlohmann::json& value,
                                     const Autostart& autostart) {
    auto command = setting_command(name, value);
    if (!command) return command;
    // The command's alternative is checked, not the name, so only a command that is a
    // SetStartWithWindows touches the entry.
    if (const auto* start = std::get_if<cmd::SetStartWithWindows>(&*command)) {
        if (start->value) {
            // On a failed write no command is returned, and the caller receives the facility's own
            // message.
            if (auto enabled = autostart.enable(); !enabled) {
                return Err{std::move(enabled).error().message};
            }
        } else {
            // A failure to remove the entry does not hold the setting back: the setting follows
            // the user's choice, and the entry left behind can only start the launcher at login.
            (void)autostart.disable();
        }
    }
    return command;
}

}  // namespace quarn
