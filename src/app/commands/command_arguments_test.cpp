/*
 * Checks the argument readers on texts that parse_command_arguments has parsed first, as the
 * page's arguments would be. It tests that an integer is kept apart from a number with a fraction
 * and that malformed or too deeply nested texts are refused. It also tests that text, value and
 * command arguments name themselves and their command when they are missing, of the wrong type or
 * hold NUL.
 */
#include "app/commands/command_arguments.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn {
namespace {

// EXPECT is used, not ASSERT, so a text that fails to parse is reported and the case goes on with
// null. Null has no keys, so every argument would then read as missing.
nlohmann::json arguments(const std::string& text) {
    auto parsed = parse_command_arguments("test", text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : nlohmann::json();
}

TEST(CommandArgumentsTest, ParsedTextKeepsAnIntegerApartFromANumberWithAFraction) {
    const auto whole =
        cmd_argument(arguments(R"({"cmd":{"kind":"setLimit","value":5}})"), "send", "cmd");
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(*whole, Cmd{cmd::SetLimit{5}});

    // The parser types 5.0 as a float, so the setLimit decoder refuses it, and cmd_argument puts
    // the argument and command prefix before the decoder's reason.
    const auto fraction =
        cmd_argument(arguments(R"({"cmd":{"kind":"setLimit","value":5.0}})"), "send", "cmd");
    ASSERT_FALSE(fraction);
    EXPECT_EQ(fraction.error(),
              R"(invalid argument "cmd" of command "send": invalid value: number 5.0, expected a )"
              R"(non-negative integer or null as the value of "setLimit" )"
              "(adjacently tagged enum Cmd)");
}

TEST(CommandArgumentsTest, TextThatIsNotOneJsonValueIsRefused) {
    // These are, in turn, empty text, an unfinished object, a key without a value, two values in a
    // row and a trailing comma; the parser rejects each one.
    for (const char* text : {"", "{", R"({"cmd":})", "{} {}", "[1,]"}) {
        const auto parsed = parse_command_arguments("send", text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_TRUE(parsed.error().starts_with(R"(the arguments of command "send" are not JSON: )"))
            << parsed.error();
    }
}

// Arguments nested `depth` levels deep: the arguments object, then arrays around a number.
std::string nested_arguments(std::size_t depth) {
    // For depth 3 this gives {"name":"limit","value":[[1]]}, which is the object plus two arrays.
    // depth must be at least 1.
    return R"({"name":"limit","value":)" + std::string(depth - 1, '[') + "1" +
           std::string(depth - 1, ']') + "}";
}

TEST(CommandArgumentsTest, ArgumentsNestedDeeperThanAnyCommandNeedsAreRefusedBeforeTheyAreRead) {
    const std::string refusal = R"(the arguments of command "set_setting" are nested deeper )"
                                "than 64 levels";
    struct Case {
        std::string text;
        bool taken;
    };
    // 64 levels are taken and 65 are refused. The 200,000 unclosed braces are not JSON, yet the
    // depth refusal comes back because the scan runs before the parser. In the last case the
    // string "\\" ends after its escaped backslash, so the key of 1000 braces that follows stays a
    // string. If that backslash were read as escaping the quote, those braces would count as
    // levels.
    const Case cases[] = {
        {nested_arguments(1), true},
        {nested_arguments(kCommandArgumentsDepth), true},
        {nested_arguments(kCommandArgumentsDepth + 1), false},
        // Deep enough to overflow the stack of whatever copies or writes the value recursively.
        {nested_arguments(200'000), false},
        {R"({"value":)" + std::string(200'000, '{'), false},
        // Brackets inside texts are characters, not levels, escaped quotation marks included.
        {R"({"name":")" + std::string(1000, '[') + R"("})", true},
        {R"({"name":"\"[[[[\\"})", true},
        {R"({"name":"\\",")" + std::string(1000, '{') + R"(":1})", true},
    };
    for (const Case& c : cases) {
        // Only the first 80 characters go into the trace, so texts of 200,000 brackets don't flood
        // the failure output.
        SCOPED_TRACE(c.text.substr(0, 80));
        const auto parsed = parse_command_arguments("set_setting", c.text);
        if (c.taken) {
            EXPECT_TRUE(parsed) << parsed.error();
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), refusal);
        }
    }
}

TEST(CommandArgumentsTest, AMissingOrWrongArgumentNamesItselfAndTheCommand) {
    struct Case {
        const char* arguments;
        const char* argument;
        const char* refusal;  // none: taken
    };
    // A null refusal means the argument must be taken and read "limit". "Name" shows that keys are
    // matched exactly, case included, and "unread" shows that keys no command reads are skipped
    // whatever they hold.
    const Case cases[] = {
        {R"({"name":"limit"})", "name", nullptr},
        {R"({"name":"limit","unread":[1,{}]})", "name", nullptr},
        {R"({})", "name",
         R"(invalid argument "name" of command "set_setting": the argument is missing)"},
        {R"({"Name":"limit"})", "name",
         R"(invalid argument "name" of command "set_setting": the argument is missing)"},
        {R"({"name":5})", "name",
         R"(invalid argument "name" of command "set_setting": invalid type: integer 5, )"
         "expected a string"},
        {R"({"name":null})", "name",
         R"(invalid argument "name" of command "set_setting": invalid type: null, )"
         "expected a string"},
        // Arguments that are not an object hold no argument at all.
        {R"(["limit"])", "name",
         R"(invalid argument "name" of command "set_setting": the argument is missing)"},
        {R"(null)", "name",
         R"(invalid argument "name" of command "set_setting": the argument is missing)"},
        // Cut at its NUL, the text would read "limit".
        {R"({"name":"limit\u0000Theme"})", "name",
         R"(invalid argument "name" of command "set_setting": invalid value: a string that )"
         "holds the character NUL"},
        {R"({"name":"\u0000"})", "name",
         R"(invalid argument "name" of command "set_setting": invalid value: a string that )"
         "holds the character NUL"},
    };
    for (const Case& c : cases) {
        const auto taken = text_argument(arguments(c.arguments), "set_setting", c.argument);
        if (c.refusal == nullptr) {
            ASSERT_TRUE(taken) << c.arguments << ": " << taken.error();
            EXPECT_EQ(*taken, "limit");
        } else {
            ASSERT_FALSE(taken) << c.arguments;
            EXPECT_EQ(taken.error(), c.refusal);
        }
    }
}

TEST(CommandArgumentsTest, AValueArgumentTakesAnyJsonButMustBeGiven) {
    // Each value must come back equal to what its own text parses to, null and -1.5 included; only
    // a missing key is refused.
    for (const char* text : {"null", "false", "0", "-1.5", R"("5")", "[]", R"({"a":1})"}) {
        const auto taken =
            value_argument(arguments(std::string(R"({"name":"limit","value":)") + text + "}"),
                           "set_setting", "value");
        ASSERT_TRUE(taken) << text;
        EXPECT_EQ(*taken, nlohmann::json::parse(text));
    }
    const auto missing = value_argument(arguments(R"({"name":"limit"})"), "set_setting", "value");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              R"(invalid argument "value" of command "set_setting": the argument is missing)");
}

TEST(CommandArgumentsTest, ACommandThatDoesNotDecodeIsRefusedWithTheDecodersReason) {
    // The argument is read under "cmd", so a command given under "command" counts as missing even
    // though it would decode.
    const auto missing =
        cmd_argument(arguments(R"({"command":{"kind":"install"}})"), "send", "cmd");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              R"(invalid argument "cmd" of command "send": the argument is missing)");

    // The decoder's refusal follows the argument prefix unchanged.
    const auto unknown = cmd_argument(arguments(R"({"cmd":{"kind":"Install"}})"), "send", "cmd");
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().starts_with(
        R"(invalid argument "cmd" of command "send": unknown variant "Install", expected one of )"))
        << unknown.error();

    // The array form goes through cmd_argument the same way as the object form.
    const auto taken = cmd_argument(arguments(R"({"cmd":["move","/games/quarn"]})"), "send", "cmd");
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(*taken, Cmd{cmd::Move{"/games/quarn"}});
}

TEST(CommandArgumentsTest, AMoveToAFolderWhoseTextHoldsNulIsRefused) {
    // Cut at the NUL on its way to the system, the folder would be another one.
    for (const char* text : {R"({"cmd":["move","/games/quarn\u0000/../../elsewhere"]})",
                             R"({"cmd":{"kind":"move","value":"\u0000"}})"}) {
        // Both forms decode as a move first. The NUL check on the folder then refuses them with
        // the NUL reason, not with a decoder reason.
        const auto taken = cmd_argument(arguments(text), "send", "cmd");
        ASSERT_FALSE(taken) << text;
        EXPECT_EQ(taken.error(),
                  R"(invalid argument "cmd" of command "send": invalid value: a string that )"
                  "holds the character NUL");
    }
}

}  // namespace
}  // namespace quarn
