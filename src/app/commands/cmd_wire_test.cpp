/*
 * Checks decode_cmd against JSON texts parsed the way the page's would be. It covers every kind
 * the page may send, in both the object and the array form, and the refusals with the words each
 * must hold. It also checks the full text for an unknown kind. Every refusal must also end with
 * the decoder's type name.
 */
#include "app/commands/cmd_wire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace quarn {
namespace {

// Values reach the decoder as nlohmann's parser makes them from the page's JSON text, so the
// cases are written as text.
Result<Cmd, std::string> decode_text(const std::string& text) {
    return decode_cmd(nlohmann::json::parse(text));
}

// Cmd is not printed by the test framework, so failure messages describe it by its variant index
// plus the folder of a move or the limit of a setLimit.
std::string describe(const Cmd& cmd) {
    std::string text = "kind " + std::to_string(cmd.index());
    if (const auto* move = std::get_if<cmd::Move>(&cmd)) text += " folder \"" + move->folder + "\"";
    if (const auto* limit = std::get_if<cmd::SetLimit>(&cmd)) {
        // A SetLimit without a limit prints " no limit"; one of 5 prints " limit 5".
        text += limit->limit ? " limit " + std::to_string(*limit->limit) : " no limit";
    }
    return text;
}

TEST(CmdWireTest, DecodesBothFormsOfEveryKindThatThePageMaySend) {
    struct Case {
        const char* wire;
        Cmd expected;
    };
    // Keys may come in either order, and unread keys such as "x" are skipped. The "other" key
    // holds its own "kind" and "move", and it shows that only the top-level "kind" is read. The
    // largest case is the uint64 maximum, which the parser types unsigned and which is taken
    // whole.
    const Case cases[] = {
        {R"({"kind":"install"})", cmd::Install{}},
        {R"({"kind":"install","value":null})", cmd::Install{}},
        {R"(["install",null])", cmd::Install{}},
        {R"({"value":null,"kind":"pause"})", cmd::Pause{}},
        {R"({"kind":"pause","x":[1,2]})", cmd::Pause{}},
        {R"({"other":{"kind":"move"},"kind":"resume","more":"install"})", cmd::Resume{}},
        {R"({"kind":"retry"})", cmd::Retry{}},
        {R"(["repair",null])", cmd::Repair{}},
        {R"({"kind":"play","value":null})", cmd::Play{}},
        {R"({"kind":"uninstall"})", cmd::Uninstall{}},
        {R"({"kind":"move","value":""})", cmd::Move{""}},
        {R"({"value":"/games/Quärn 日本","kind":"move"})", cmd::Move{"/games/Quärn 日本"}},
        {R"(["move","relative\\not checked here"])", cmd::Move{"relative\\not checked here"}},
        {R"({"kind":"setLimit"})", cmd::SetLimit{}},
        {R"({"kind":"setLimit","value":null})", cmd::SetLimit{}},
        {R"(["setLimit",null])", cmd::SetLimit{}},
        {R"({"kind":"setLimit","value":0})", cmd::SetLimit{0}},
        {R"({"kind":"setLimit","value":1048576})", cmd::SetLimit{1048576}},
        {R"(["setLimit",5])", cmd::SetLimit{5}},
        {R"({"kind":"setLimit","value":18446744073709551615})",
         cmd::SetLimit{std::numeric_limits<std::uint64_t>::max()}},
        // Zero written with a minus sign is still zero, which is not negative.
        {R"({"kind":"setLimit","value":-0})", cmd::SetLimit{0}},
    };
    for (const Case& c : cases) {
        const auto decoded = decode_text(c.wire);
        // A message after an assertion is streamed only when the assertion fails, so error() is
        // read only when decoding failed. ASSERT ends the case before *decoded would be read from
        // a refusal.
        ASSERT_TRUE(decoded) << c.wire << ": " << decoded.error();
        // Expected and decoded commands are compared with Cmd's own equality, so both the kind and
        // its folder or limit must match.
        EXPECT_EQ(*decoded, c.expected) << c.wire << " gave " << describe(*decoded);
    }
}

TEST(CmdWireTest, RefusesWhatIsNotACommandAndSaysWhy) {
    struct Case {
        const char* wire;
        const char* reason;  // a part of the refusal
    };
    // Each reason is only a part of the refusal, enough to tell the case apart. 5e0 and 1E3 show
    // that a float is written back as 5.0 and 1000.0, not as the page wrote it.
    // 18446744073709551616 is one above the uint64 maximum, so the parser makes it a float and it
    // is refused.
    const Case cases[] = {
        // Unit kinds take no value.
        {R"({"kind":"install","value":1})", "invalid type: integer 1, expected null"},
        {R"({"kind":"play","value":false})", "invalid type: boolean false, expected null"},
        {R"(["uninstall",{}])", "invalid type: object, expected null"},
        {R"(["pause",""])", R"(invalid type: string "", expected null)"},
        // "move" needs a text.
        {R"({"kind":"move"})", R"(missing field "value" of "move")"},
        {R"({"kind":"move","value":null})", "invalid type: null, expected a string"},
        {R"(["move",5])", "invalid type: integer 5, expected a string"},
        // "setLimit" takes a non-negative integer written as one, or nothing.
        {R"({"kind":"setLimit","value":-1})", "invalid value: integer -1"},
        {R"({"kind":"setLimit","value":1.5})", "invalid value: number 1.5"},
        {R"({"kind":"setLimit","value":5.0})", "invalid value: number 5.0"},
        {R"({"kind":"setLimit","value":5e0})", "invalid value: number 5.0"},
        {R"({"kind":"setLimit","value":1E3})", "invalid value: number 1000.0"},
        {R"({"kind":"setLimit","value":18446744073709551616})", "invalid value: number"},
        {R"({"kind":"setLimit","value":"5"})", R"(invalid value: string "5")"},
        {R"(["setLimit",true])", "invalid value: boolean true"},
        {R"(["setLimit",[5]])", "invalid value: array"},
        // The kind.
        {R"({})", R"(missing field "kind")"},
        {R"({"value":null})", R"(missing field "kind")"},
        {R"({"kind":null})", R"(invalid type: null, expected a string as the "kind")"},
        {R"({"kind":3})", R"(invalid type: integer 3, expected a string as the "kind")"},
        {R"([["install"],null])", R"(invalid type: array, expected a string as the "kind")"},
        // The kinds that the shell makes itself have no wire form.
        {R"({"kind":"windowShown","value":true})", R"(unknown variant "windowShown")"},
        {R"({"kind":"setCloseOnPlay","value":true})", R"(unknown variant "setCloseOnPlay")"},
        {R"(["setStartWithWindows",false])", R"(unknown variant "setStartWithWindows")"},
        {R"({"kind":"install "})", R"(unknown variant "install ")"},
        // The array form has exactly two elements.
        {R"([])", "invalid length 0, expected an array of 2 elements"},
        {R"(["install"])", "invalid length 1, expected an array of 2 elements"},
        {R"(["install",null,null])", "invalid length 3, expected an array of 2 elements"},
        // Neither an object nor an array.
        {R"("install")", R"(invalid type: string "install", expected an object or an array)"},
        {R"(7)", "invalid type: integer 7, expected an object or an array"},
        {R"(null)", "invalid type: null, expected an object or an array"},
    };
    for (const Case& c : cases) {
        const auto decoded = decode_text(c.wire);
        // The message runs only when decoding succeeded, so describe(*decoded) is reached only
        // when decoded holds a command.
        ASSERT_FALSE(decoded) << c.wire << " gave " << describe(*decoded);
        EXPECT_NE(decoded.error().find(c.reason), std::string::npos)
            << c.wire << ": " << decoded.error();
        // The suffix is checked separately because the reasons above are fragments and would pass
        // without it.
        EXPECT_TRUE(decoded.error().ends_with(" (adjacently tagged enum Cmd)"))
            << c.wire << ": " << decoded.error();
    }
}

TEST(CmdWireTest, AnUnknownKindIsAnsweredWithTheNineKindsInOrder) {
    // The object and array forms share the same kind lookup, so both must give the same text.
    for (const char* wire : {R"({"kind":"Install"})", R"(["Install",null])"}) {
        const auto decoded = decode_text(wire);
        ASSERT_FALSE(decoded);
        // The text is compared whole, which fixes the order and quoting of the listed kinds as
        // well as the suffix.
        EXPECT_EQ(decoded.error(),
                  R"(unknown variant "Install", expected one of "install", "pause", "resume", )"
                  R"("retry", "repair", "play", "move", "uninstall", "setLimit" )"
                  "(adjacently tagged enum Cmd)");
    }
}

}  // namespace
}  // namespace quarn
