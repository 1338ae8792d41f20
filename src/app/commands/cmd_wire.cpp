/*
 * Decodes the page's wire form of a command into a Cmd, or into a refusal text. decode_cmd takes
 * "kind" and "value" from an object, or the two elements of a two-element array, and hands them to
 * decode as pointers, with null for an absent key. decode looks the kind up in kWireKinds, and
 * with_value checks the value that kind needs. Every refusal is built by refusal, so each text
 * ends with the type's name.
 */
#include "app/commands/cmd_wire.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/commands/json_text.h"

namespace quarn {
namespace {

constexpr std::string_view kTypeName = "adjacently tagged enum Cmd";

// The kinds that the page may send, in the order of CmdKind (the first nine kinds).
constexpr std::array<std::string_view, 9> kWireKinds = {
    "install", "pause", "resume", "retry", "repair", "play", "move", "uninstall", "setLimit",
};
// Kinds become CmdKind values through their index in kWireKinds, so the array must list the first
// nine CmdKind values in order; this checks that the count reaches setLimit.
static_assert(static_cast<std::size_t>(CmdKind::setLimit) + 1 == kWireKinds.size());

// Every refusal of the decoder ends by naming the type it was decoding.
std::string refusal(const std::string& problem, std::string_view expected = {}) {
    // For example, refusal("invalid length 3", "an array of 2 elements") gives "invalid length 3,
    // expected an array of 2 elements (adjacently tagged enum Cmd)".
    std::string text = problem;
    if (!expected.empty()) text += ", expected " + std::string(expected);
    return text + " (" + std::string(kTypeName) + ")";
}

// Writes the text as a quoted JSON string, so a kind of Install appears as "Install" in a refusal.
std::string json_string(std::string_view text) {
    return compact_json(nlohmann::json(std::string(text)));
}

std::string unknown_kind(const std::string& kind) {
    std::string expected = "one of ";
    // Lists the accepted kinds in kWireKinds order, each quoted and joined by ", ".
    for (std::size_t i = 0; i < kWireKinds.size(); ++i) {
        if (i > 0) expected += ", ";
        expected += json_string(kWireKinds[i]);
    }
    return refusal("unknown variant " + json_string(kind), expected);
}

// A non-negative integer, as the parser typed it; none for anything else.
std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& value) {
    // An integer above the int64 range is typed unsigned. One written with a fraction or exponent,
    // or too large for 64 bits, is typed as a float and falls through to none.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

Cmd unit_command(CmdKind kind) {
    switch (kind) {
        case CmdKind::install:
            return cmd::Install{};
        case CmdKind::pause:
            return cmd::Pause{};
        case CmdKind::resume:
            return cmd::Resume{};
        case CmdKind::retry:
            return cmd::Retry{};
        case CmdKind::repair:
            return cmd::Repair{};
        case CmdKind::play:
            return cmd::Play{};
        default:
            // The default serves uninstall; with_value reaches this switch only for the seven unit
            // kinds.
            return cmd::Uninstall{};
    }
}

// The command of a known kind with its value; `value` is null when the value is absent.
Result<Cmd, std::string> with_value(CmdKind kind, const nlohmann::json* value) {
    const std::string_view name = kWireKinds[static_cast<std::size_t>(kind)];
    // A move tells absent from null: absent is a missing field, and null is the wrong type.
    const bool absent_or_null = value == nullptr || value->is_null();
    switch (kind) {
        case CmdKind::move:
            if (value == nullptr) {
                return Err{refusal("missing field \"value\" of " + json_string(name))};
            }
            if (!value->is_string()) {
                return Err{refusal("invalid type: " + describe_json(*value),
                                   "a string as the value of " + json_string(name))};
            }
            return Cmd{cmd::Move{value->get<std::string>()}};
        case CmdKind::setLimit: {
            // Absent and null both mean no limit, while 0 is a limit of zero.
            if (absent_or_null) return Cmd{cmd::SetLimit{}};
            if (const auto limit = non_negative_integer(*value)) return Cmd{cmd::SetLimit{limit}};
            return Err{
                refusal("invalid value: " + describe_json(*value),
                        "a non-negative integer or null as the value of " + json_string(name))};
        }
        default:
            if (!absent_or_null) {
                return Err{refusal("invalid type: " + describe_json(*value),
                                   "null as the value of " + json_string(name))};
            }
            return unit_command(kind);
    }
}

Result<Cmd, std::string> decode(const nlohmann::json* kind, const nlohmann::json* value) {
    if (kind == nullptr) return Err{refusal("missing field \"kind\"")};
    if (!kind->is_string()) {
        return Err{refusal("invalid type: " + describe_json(*kind), "a string as the \"kind\"")};
    }
    const auto& text = kind->get_ref<const std::string&>();
    for (std::size_t i = 0; i < kWireKinds.size(); ++i) {
        // Matching is exact, so "Install" or "install " is an unknown kind.
        if (text == kWireKinds[i]) return with_value(static_cast<CmdKind>(i), value);
    }
    return Err{unknown_kind(text)};
}

}  // namespace

Result<Cmd, std::string> decode_cmd(const nlohmann::json& wire) {
    if (wire.is_object()) {
        const auto kind = wire.find("kind");
        const auto value = wire.find("value");
        return decode(kind == wire.end() ? nullptr : &*kind,
                      value == wire.end() ? nullptr : &*value);
    }
    if (wire.is_array()) {
        // Only exactly two elements are read as kind and value; a shorter or longer array is
        // refused without looking inside.
        if (wire.size() != 2) {
            return Err{
                refusal("invalid length " + std::to_string(wire.size()), "an array of 2 elements")};
        }
        return decode(&wire[0], &wire[1]);
    }
    return Err{refusal("invalid type: " + describe_json(wire), "an object or an array")};
}

}  // namespace quarn
