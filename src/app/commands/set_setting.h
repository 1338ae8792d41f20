#pragma once

// The settings that the page changes one at a time (the page command `set_setting`), and the
// command that each change becomes for the session.
//
//   "limit"             null: no limit; an integer above 0: bytes per second. Unlike the
//                       command `setLimit` that the page may send itself, 0 is refused here.
//   "closeOnPlay"       a boolean.
//   "startWithWindows"  a boolean; the start-at-login entry is written or removed first, and
//                       when writing it fails the change is refused with the facility's text,
//                       so that the setting never claims an entry that does not exist. A failure
//                       to remove the entry does not stop the change.
//
// A wrong value is refused with "{name} cannot be {value}", the value written as compact JSON
// (limit cannot be 0, limit cannot be "5"); any other name, spelled in another case too, with
// "there is no setting {name}". `set_setting` itself saves nothing: the caller sends the command
// to the session, which saves the setting and publishes it.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/session/cmd.h"
#include "core/result.h"
#include "platform/autostart.h"

namespace quarn {

// The command for the setting's new value, or the refusal; touches nothing.
Result<Cmd, std::string> setting_command(std::string_view name, const nlohmann::json& value);

// The same, with the start-at-login entry brought in line first for "startWithWindows".
Result<Cmd, std::string> set_setting(std::string_view name, const nlohmann::json& value,
                                     const Autostart& autostart);

}  // namespace quarn
