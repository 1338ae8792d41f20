#include "core/json_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn {
namespace {

struct Point {
    std::string name;
    std::optional<std::int64_t> offset;

    bool operator==(const Point&) const = default;
};
inline auto json_fields(const Point*) {
    return std::tuple{json::required("name", &Point::name),
                      json::optional("offset", &Point::offset)};
}

// A record with one field of every kind that the reader supports.
struct Sample {
    std::uint64_t count = 0;
    std::int64_t delta = 0;
    bool flag = true;
    std::vector<std::string> lines;
    std::optional<Point> maybe;
    std::vector<Point> points;
    std::optional<std::uint64_t> limit;

    bool operator==(const Sample&) const = default;
};
inline auto json_fields(const Sample*) {
    return std::tuple{
        json::required("count", &Sample::count),     json::required("delta", &Sample::delta),
        json::optional("flag", &Sample::flag),       json::optional("lines", &Sample::lines),
        json::optional_key("maybe", &Sample::maybe), json::optional("points", &Sample::points),
        json::optional("limit", &Sample::limit)};
}

// A record that holds itself, to reach any depth.
struct Tree {
    std::vector<Tree> children;
};
inline auto json_fields(const Tree*) {
    return std::tuple{json::optional("children", &Tree::children)};
}

// A record that only its object form may give, inside one that takes either form.
struct Named {
    static constexpr bool kJsonObjectOnly = true;
    std::string name;
};
inline auto json_fields(const Named*) {
    return std::tuple{json::required("name", &Named::name)};
}

struct Holder {
    std::optional<Named> named;
};
inline auto json_fields(const Holder*) {
    return std::tuple{json::optional("named", &Holder::named)};
}

std::string nested_arrays(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

TEST(JsonReader, ReadsTheObjectAndTheArrayFormAlike) {
    const Sample expected{7, -3, false, {"a", "b"}, Point{"p", 5}, {Point{"q", {}}}, 9};
    const auto from_object = json::read<Sample>(
        R"({"count":7,"delta":-3,"flag":false,"lines":["a","b"],"maybe":{"name":"p","offset":5},)"
        R"("points":[["q"]],"limit":9})");
    const auto from_array =
        json::read<Sample>(R"([7,-3,false,["a","b"],["p",5],[{"name":"q","offset":null}],9])");
    ASSERT_TRUE(from_object);
    ASSERT_TRUE(from_array);
    EXPECT_EQ(*from_object, expected);
    EXPECT_EQ(*from_array, expected);
}

TEST(JsonReader, ReadsAnObjectOnlyRecordFromItsObjectFormAlone) {
    EXPECT_EQ(json::read<Named>(R"({"name":"a"})")->name, "a");
    EXPECT_FALSE(json::read<Named>(R"(["a"])"));
    EXPECT_EQ(json::read<Holder>(R"([{"name":"b"}])")->named->name, "b");
    EXPECT_FALSE(json::read<Holder>(R"({"named":["b"]})"));
    EXPECT_FALSE(json::read<std::vector<Named>>(R"([["c"]])"));
    EXPECT_EQ(json::read<std::vector<Named>>(R"([{"name":"c"}])")->at(0).name, "c");
}

TEST(JsonReader, GivesLeftOutOptionalFieldsTheirDefaults) {
    const auto object = json::read<Sample>(R"({"delta":0,"count":1})");
    ASSERT_TRUE(object);
    EXPECT_EQ(*object, (Sample{1, 0, true, {}, {}, {}, {}}));
    const auto array = json::read<Sample>(R"([1,0,true,[],null])");
    ASSERT_TRUE(array);
    EXPECT_EQ(*array, (Sample{1, 0, true, {}, {}, {}, {}}));
}

TEST(JsonReader, AcceptsWhatTheRulesAllow) {
    const char* accepted[] = {
        // Whitespace is space, tab, line feed and carriage return, anywhere between tokens.
        " \t\r\n{ \"count\" : 1 ,\n\"delta\":2}\r\n\t ",
        // Unknown keys are skipped whatever they hold, and may repeat.
        R"({"count":1,"x":{"y":[1,2.5,"z",null,true,{"count":"no"}]},"x":7e3,"delta":2})",
        // The integer limits of each field.
        R"({"count":18446744073709551615,"delta":-9223372036854775808})",
        R"({"count":0,"delta":9223372036854775807})",
        R"({"count":0,"delta":-0})",
        // Escapes, a surrogate pair among them.
        R"({"count":0,"delta":0,"lines":["\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"]})",
        // Null where an optional value stands.
        R"({"count":0,"delta":0,"maybe":null,"limit":null})",
        // Keys are compared after their escapes are undone.
        R"({"co\u0075nt":0,"\u0064elta":0})",
        // Every form of number, and empty values, where they are skipped.
        R"({"count":0,"delta":0,"x":[-0.0e-5,1E+2,0.5,-7,1e-0,""],"y":{},"z":[{}, [ ]]})",
    };
    for (const char* text : accepted) EXPECT_TRUE(json::read<Sample>(text)) << text;
}

TEST(JsonReader, RefusesWhatTheRulesForbid) {
    const std::string refused[] = {
        "",
        " \n",
        "null",
        "7",
        R"("count")",
        // A byte-order mark, and anything but whitespace after the value.
        "\xEF\xBB\xBF{\"count\":1,\"delta\":2}",
        std::string("{\"count\":1,\"delta\":2}\0", 22),
        std::string("{\"count\":1,\"delta\":2}\0{}", 24),
        "{\"count\":1,\"delta\":2}\f",
        "{\"count\":1,\"delta\":2}\v",
        "{\"count\":1,\"delta\":2},",
        "{\"count\":1,\"delta\":2} {}",
        "{\"count\":1,\"delta\":2}x",
        // Integers only from an integer lexeme in range.
        R"({"count":7.0,"delta":2})",
        R"({"count":7e0,"delta":2})",
        R"({"count":"7","delta":2})",
        R"({"count":-0,"delta":2})",
        R"({"count":-1,"delta":2})",
        R"({"count":18446744073709551616,"delta":2})",
        R"({"count":1,"delta":9223372036854775808})",
        R"({"count":1,"delta":-9223372036854775809})",
        R"({"count":01,"delta":2})",
        R"({"count":1,"delta":2,"limit":-1})",
        // Every value strictly of its type.
        R"({"count":1,"delta":2,"flag":1})",
        R"({"count":1,"delta":2,"flag":null})",
        R"({"count":1,"delta":2,"lines":null})",
        R"({"count":1,"delta":2,"lines":"a"})",
        R"({"count":1,"delta":2,"lines":[1]})",
        R"({"count":1,"delta":2,"maybe":"p"})",
        R"({"count":1,"delta":2,"points":[null]})",
        R"({"count":null,"delta":2})",
        // A key of the record given twice, even with the same value; a missing required key.
        R"({"count":1,"delta":2,"count":1})",
        R"({"count":1})",
        R"({"count":1,"delta":2,"maybe":{"offset":1}})",
        // Keys are compared exactly.
        R"({"Count":1,"delta":2})",
        // The array form: too many elements, a missing required one, a missing optional_key.
        R"([1,2,true,[],null,[],null,0])",
        R"([1])",
        R"([1,2,true,[]])",
        // Broken JSON, also inside a skipped value.
        R"({"count":1,"delta":2,})",
        R"({"count":1,"delta":2,"x":[1,]})",
        R"({"count":1,"delta":2,"x":'a'})",
        R"({"count":1,"delta":2,"x":-})",
        R"({"count":1,"delta":2,"x":1.})",
        R"({"count":1,"delta":2,"x":1e})",
        R"({"count":1,"delta":2,"x":1e+})",
        R"({"count":1,"delta":2,"x":.5})",
        R"({"count":1,"delta":2,"x":+1})",
        R"({"count":1,"delta":2,"x":-01})",
        R"({"count":1,"delta":2,"x":tru})",
        R"({"count":1,"delta":2,"x":nul})",
        R"({"count":1,"delta":2,"x":truex})",
        R"({"count":1,"delta":2,"x":[1 2]})",
        R"({"count":1,"delta":2,"x":{"a" 1}})",
        R"({"count":1,"delta":2,"x":{1:2}})",
        R"({"count":1,"delta":2,"x":{"a":1,}})",
        R"({"count":1,"delta":2,"x":[,1]})",
        R"({"count":1,"delta":2,"x":"\x"})",
        R"({"count":1,"delta":2,"x":"\u12"})",
        R"({"count":1,"delta":2,"x":"\u12G4"})",
        R"({"count":1,"delta":2,"x":"unclosed})",
        R"({"count":1,"delta":2,"x":[})",
        R"({"count":1,"delta":2,"x":]})",
        R"({"count":1,"delta":2)",
        "{\"count\":1,\"delta\":2,\"x\":\"\xE2\x82\"}",  // a sequence cut short
        // Strings must be UTF-8 without lone surrogates.
        "{\"count\":1,\"delta\":2,\"lines\":[\"\xFF\"]}",
        "{\"count\":1,\"delta\":2,\"lines\":[\"\xED\xA0\x80\"]}",
        "{\"count\":1,\"delta\":2,\"x\":\"\xC0\xAF\"}",
        R"({"count":1,"delta":2,"lines":["\ud800"]})",
        R"({"count":1,"delta":2,"lines":["\udc00"]})",
        R"({"count":1,"delta":2,"lines":["\ud800\u0041"]})",
        "{\"count\":1,\"delta\":2,\"lines\":[\"a\x01\"]}",
        "{\"count\":1,\"delta\":2,\"x\":\"a\tb\"}",
        "{\"count\":1,\"delta\":2,\"x\":\"\x1F\"}",
        "{\"count\":1,\"delta\":2,\"x\":\"\x80\"}",              // a lone continuation byte
        "{\"count\":1,\"delta\":2,\"x\":\"\xE0\x80\x80\"}",      // an overlong form
        "{\"count\":1,\"delta\":2,\"x\":\"\xF4\x90\x80\x80\"}",  // beyond U+10FFFF
        "{\"count\":1,\"delta\":2,\"x\":\"\xC3\"}",
        R"({"count":1,"delta":2,"x":"\ud800\ud800"})",
        R"({"count":1,"delta":2,"x":"\ud800\u"})",
        R"({"count":1,"delta":2,"x":"\ud800"})",
        R"({"count":1,"delta":2,"x":"\ud800\"})",
    };
    for (const std::string& text : refused) EXPECT_FALSE(json::read<Sample>(text)) << text;
}

// The text of a string is its bytes with each escape replaced by the character it stands for;
// strings without escapes, strings with them and keys with them follow one another in one
// document, so that no string keeps anything of the one before.
TEST(JsonReader, GivesEachStringItsOwnTextWithTheEscapesUndone) {
    struct Case {
        const char* json;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {R"(["a\"b\\c\/d", "\b\f\n\r\t"])", {"a\"b\\c/d", "\b\f\n\r\t"}},
        {R"(["\u0000", "a\u0000b"])", {std::string(1, '\0'), std::string("a\0b", 3)}},
        {R"(["\u00e9\u20AC\ud83d\ude00", "\uDBFF\uDFFF"])",
         {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"}},
        {"[\"\xC3\xA9\xF4\x8F\xBF\xBF\x7F\"]", {"\xC3\xA9\xF4\x8F\xBF\xBF\x7F"}},
        {R"(["x\ny", "plain", "\tz", "", "long\u0041er than the one before"])",
         {"x\ny", "plain", "\tz", "", "longAer than the one before"}},
    };
    for (const Case& c : cases) {
        const auto read = json::read<std::vector<std::string>>(c.json);
        ASSERT_TRUE(read) << c.json;
        EXPECT_EQ(*read, c.expected) << c.json;
    }
    const auto record =
        json::read<Sample>(R"({"co\u0075nt":1,"d\u0065lta":2,"lines":["\u0041b"]})");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->lines, (std::vector<std::string>{"Ab"}));
}

// A number beyond the range of a double is never converted, so it cannot stop the parser. Under
// a key that is skipped it is skipped like any other value; where a field needs it, it is
// refused.
TEST(JsonReader, SkipsNumbersBeyondTheRangeOfADoubleWhereTheValueIsSkipped) {
    const std::string huge_integer = "1" + std::string(400, '0');
    const std::string skipped[] = {
        R"({"count":1,"delta":2,"x":1e400})",
        R"({"count":1,"delta":2,"x":-1E+400})",
        R"({"count":1,"delta":2,"x":)" + huge_integer + "}",
        R"({"count":1,"delta":2,"x":0.00000000000001e999999999999999999999})",
        // Several of them, nested, before and after the fields, and under a repeated key.
        R"({"x":[1e400,{"y":-1e400}],"count":1,"x":1e309,"delta":2,"z":{"w":[[)" + huge_integer +
            "]]}}",
        // In range, just: the largest double, and numbers too small for one, which read as 0.
        R"({"count":1,"delta":2,"x":1.7976931348623157e308,"y":1e-400,"z":-4.9e-325})",
    };
    for (const std::string& text : skipped) {
        const auto read = json::read<Sample>(text);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(read->count, 1u);
        EXPECT_EQ(read->delta, 2);
    }
    // A string that spells such a number is a string, and stays as it is.
    const auto text =
        json::read<Sample>(R"({"count":1,"delta":2,"lines":["1e400","\"1e400"],"x":1e400})");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->lines, (std::vector<std::string>{"1e400", "\"1e400"}));

    const std::string refused[] = {
        // Where a field needs the number.
        R"({"count":1e400,"delta":2})",
        R"({"count":1,"delta":-1e400})",
        R"({"count":)" + huge_integer + R"(,"delta":2})",
        R"({"count":1,"delta":2,"limit":1e400})",
        R"({"count":1,"delta":2,"points":[{"name":"p","offset":1e400}]})",
        R"([1e400,2])",
        // Broken JSON around it is still broken.
        R"({"count":1,"delta":2,"x":1.e400})",
        R"({"count":1,"delta":2,"x":01e400})",
        R"({"count":1,"delta":2,"x":1e400)",
        R"({"count":1,"delta":2,"x":1e400,})",
        R"({"count":1,"delta":2,"x":1e400e1})",
        R"({"count":1,"delta":2} 1e400)",
        "1e400",
    };
    for (const std::string& text : refused) EXPECT_FALSE(json::read<Sample>(text)) << text;
}

TEST(JsonReader, AllowsAtMost127OpenArraysAndObjectsAmongThoseItReads) {
    EXPECT_TRUE(json::read<Tree>(nested_arrays(127)));
    EXPECT_FALSE(json::read<Tree>(nested_arrays(128)));
    EXPECT_FALSE(json::read<Tree>(nested_arrays(100000)));
}

TEST(JsonReader, DoesNotCountValuesThatItSkips) {
    // The skipped value is far deeper than the limit; the record itself is one level deep.
    const std::string text = R"({"count":1,"delta":2,"deep":)" + nested_arrays(100000) + "}";
    EXPECT_TRUE(json::read<Sample>(text));
    EXPECT_FALSE(json::read<Sample>(R"({"count":1,"delta":2,"deep":)" + nested_arrays(3) + "]}"));
}

}  // namespace
}  // namespace quarn
