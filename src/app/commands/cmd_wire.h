#pragma once

// The wire form of Cmd: how the page writes a command to the session (the argument `cmd` of
// the page command `send`).
//
// A command is an object with the tag "kind" and the content "value":
//
//   {"kind":"install"}   {"kind":"pause","value":null}   {"kind":"move","value":"/games/quarn"}
//   {"kind":"setLimit","value":1048576}   {"kind":"setLimit"}
//
// or the same two things as an array of exactly two elements: ["install",null],
// ["setLimit",0]. The keys of the object may come in either order, and any other key is skipped
// whatever it holds. Nine kinds have a wire form, spelled exactly (case counts): the seven unit
// kinds take no value (absent or null), "move" takes a text that is passed on unchecked, and
// "setLimit" takes a non-negative integer (0 included) or null or nothing for no limit. The three
// kinds that the shell and the session start make themselves have no wire form.
//
// Numbers are judged by the type that nlohmann's parser gave them: an integer is one written
// without fraction or exponent, so 5.0 and 5e0 are numbers with a fraction and are refused where
// an integer is wanted. "-0" is read as the integer zero, which is not negative.
//
// A command that does not decode is refused with a text that calls the type "adjacently tagged
// enum Cmd"; for an unknown kind the text lists the nine kinds in the order above.

#include <nlohmann/json.hpp>
#include <string>

#include "app/session/cmd.h"
#include "core/result.h"

namespace quarn {

// The command that the page sent, or the reason it is refused.
Result<Cmd, std::string> decode_cmd(const nlohmann::json& wire);

}  // namespace quarn
