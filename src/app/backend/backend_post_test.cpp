/*
 * Checks post_from_json and check_picture_url against tables of cases. Most cases start from one
 * valid post element, which the helpers with and without change one member at a time, and compare
 * the result with a Post built by post; check_picture_url is also called directly with its own
 * backend addresses. PrintTo makes a failing comparison show the post as JSON instead of raw
 * bytes.
 */
#include "app/backend/backend_post.h"

#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>

#include "net/http_test_util.h"

namespace quarn {

// Found by argument-dependent lookup, so it stands in the namespace of Post; static, so that
// another test file may print posts its own way.
static void PrintTo(const Post& p, std::ostream* os) {
    using Json = nlohmann::json;
    *os << Json{{"id", p.id},
                {"title", p.title},
                {"body", p.body},
                {"tag", p.tag ? Json(*p.tag) : Json()},
                {"publishedAt", p.publishedAt},
                {"imageUrl", p.imageUrl ? Json(*p.imageUrl) : Json()}}
               .dump();
}

namespace {

using Json = nlohmann::json;

const Url kBase = test::url_of("https://news.example/api/");

// Parsing without exceptions gives a discarded value for bad text, which fails this check instead
// of ending the test. The element goes in as it stands, so elements that are not objects can be
// tried as well.
std::optional<Post> from_text(const std::string& text) {
    Json value = Json::parse(text, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << text;
    return post_from_json(value, kBase);
}

// The post that the element {"id":"a1","title":"Hello","body":"Text","publishedAt":"today"}
// makes, with `members` added or replacing those.
std::optional<Post> with(const std::string& members) {
    // The same element that post() expects by default, so the case "" must give post("a1").
    Json value = Json::parse(R"({"id":"a1","title":"Hello","body":"Text","publishedAt":"today"})");
    // The members are wrapped in braces so that a case can list any number of them, or none, which
    // gives {} and leaves the element unchanged.
    Json extra = Json::parse("{" + members + "}", nullptr, false);
    EXPECT_FALSE(extra.is_discarded()) << members;
    // Assigning by key replaces a member already present, so a case such as "id":5 overrides the
    // default id.
    for (auto& [key, v] : extra.items()) value[key] = v;
    return post_from_json(value, kBase);
}

// The same element without `key`.
std::optional<Post> without(const std::string& key) {
    Json value = Json::parse(R"({"id":"a1","title":"Hello","body":"Text","publishedAt":"today"})");
    // Erasing a key that is absent removes nothing.
    value.erase(key);
    return post_from_json(value, kBase);
}

// The fields follow Post's order: id, title, body, tag, publishedAt, imageUrl. Body and
// publishedAt are fixed to "Text" and "today" to match the element in with.
Post post(std::string id, std::string title = "Hello", std::optional<std::string> tag = {},
          std::optional<std::string> image_url = {}) {
    return Post{std::move(id),  std::move(title), "Text",
                std::move(tag), "today",          std::move(image_url)};
}

// Text ids are kept; integers become their own digits, and other numbers become the shortest text
// that reads back as the same double. For example, 42.0 gives "42" and 1e21 gives "1e+21". The
// extremes of both 64-bit integer types must keep every digit.
TEST(PostFromJsonTest, TakesTheIdFromATextOrANumber) {
    struct Case {
        const char* id;  // as JSON
        std::optional<std::string> text;
    };
    const std::array cases{
        Case{R"("a1")", "a1"},
        Case{"42", "42"},
        Case{"-7", "-7"},
        Case{"-0", "0"},
        Case{"18446744073709551615", "18446744073709551615"},
        Case{"-9223372036854775808", "-9223372036854775808"},
        // Every other number in the shortest text that reads back as the same double.
        Case{"4.5", "4.5"},
        Case{"0.1", "0.1"},
        Case{"42.0", "42"},
        Case{"1e3", "1000"},
        Case{"1e21", "1e+21"},
        Case{"-2.5e-8", "-2.5e-08"},
        Case{"123456789012345678901234567890", "1.2345678901234568e+29"},
        Case{"0.30000000000000004", "0.30000000000000004"},
        // Not an id.
        Case{R"("")", std::nullopt},
        Case{"null", std::nullopt},
        Case{"true", std::nullopt},
        Case{"[]", std::nullopt},
        Case{"{}", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Only the id is replaced, so any difference from post(text) comes from the id rule alone.
        auto made = with(std::string("\"id\":") + c.id);
        if (c.text) {
            EXPECT_EQ(made, post(*c.text));
        } else {
            EXPECT_EQ(made, std::nullopt);
        }
    }
    // A post without an id is left out.
    EXPECT_EQ(without("id"), std::nullopt);
}

// Each case names the members that are changed and the post that should come out, or none when the
// post is dropped.
TEST(PostFromJsonTest, AppliesTheRuleOfEachField) {
    struct Case {
        const char* members;
        std::optional<Post> made;
    };
    const std::array cases{
        Case{"", post("a1")},
        Case{R"("unknown":[1,2],"more":{"a":null})", post("a1")},
        // The title must hold a character outside Unicode's White_Space, and keeps its spaces.
        Case{R"("title":"   ")", std::nullopt},
        Case{R"("title":"\u00a0\u3000\u2028\t\n")", std::nullopt},
        Case{R"("title":"")", std::nullopt},
        Case{R"("title":" Hi\u3000")", post("a1", " Hi\u3000")},
        Case{R"("title":"\u200b")", post("a1", "\u200b")},  // zero width, not White_Space
        Case{R"("title":5)", std::nullopt},
        Case{R"("title":null)", std::nullopt},
        Case{R"("body":null)", std::nullopt},
        Case{R"("body":["Text"])", std::nullopt},
        Case{R"("body":"")", Post{"a1", "Hello", "", std::nullopt, "today", std::nullopt}},
        // A tag of white space only is no tag; one of another type drops the post.
        Case{R"("tag":null)", post("a1")},
        Case{R"("tag":"  ")", post("a1")},
        Case{R"("tag":"\u3000")", post("a1")},
        Case{R"("tag":" news ")", post("a1", "Hello", " news ")},
        Case{R"("tag":5)", std::nullopt},
        Case{R"("tag":false)", std::nullopt},
        Case{R"("publishedAt":null)", std::nullopt},
        Case{R"("publishedAt":20240501)", std::nullopt},
        Case{R"("publishedAt":"not a date")",
             Post{"a1", "Hello", "Text", std::nullopt, "not a date", std::nullopt}},
        // A picture address off the backend's origin is dropped and the post kept; one that is
        // not a text drops the post.
        Case{R"("imageUrl":null)", post("a1")},
        Case{R"("imageUrl":"https://news.example/img/1.png")",
             post("a1", "Hello", {}, "https://news.example/img/1.png")},
        Case{R"("imageUrl":"https://other.example/img/1.png")", post("a1")},
        Case{R"("imageUrl":"")", post("a1")},
        Case{R"("imageUrl":7)", std::nullopt},
        Case{R"("imageUrl":{"href":"https://news.example/1.png"})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        EXPECT_EQ(with(c.members), c.made);
    }
    // These three fields are required: without any one of them the post is dropped.
    for (const char* key : {"title", "body", "publishedAt"}) {
        EXPECT_EQ(without(key), std::nullopt) << key;
    }
    // The tag and the picture address are optional, so leaving them out keeps the post with
    // neither.
    EXPECT_EQ(without("tag"), post("a1"));
    EXPECT_EQ(without("imageUrl"), post("a1"));
    // None of these elements is an object, not even the array that lists the fields in order, so
    // each is refused. from_text is used because with needs an object to change.
    for (const char* element :
         {"[]", R"(["a1","Hello","Text",null,"today",null])", "\"a1\"", "5", "null"}) {
        EXPECT_EQ(from_text(element), std::nullopt) << element;
    }
}

// times of 0 gives the empty text.
std::string repeat(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

// Each field must keep exactly its limit of characters, whether the text has one character more or
// twice as many.
TEST(PostFromJsonTest, CutsEachTextToItsCharactersWithoutSplittingOne) {
    struct Case {
        const char* key;
        std::size_t limit;
    };
    const std::array cases{
        Case{"id", kMaxPostIdChars},
        Case{"title", kMaxPostTitleChars},
        Case{"body", kMaxPostBodyChars},
        Case{"tag", kMaxPostTagChars},
        Case{"publishedAt", kMaxPostPublishedAtChars},
    };
    auto field = [](const Post& p, std::string_view key) -> std::string {
        if (key == "id") return p.id;
        if (key == "title") return p.title;
        if (key == "body") return p.body;
        if (key == "tag") return p.tag.value_or("<none>");
        return p.publishedAt;
    };
    // Two-byte, three-byte and four-byte characters: é, 中, 😀.
    for (std::string_view unit : {"\u00e9", "\u4e2d", "\U0001F600"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.key << " " << unit);
            // Exactly the limit, in characters.
            const std::string whole = repeat(unit, c.limit);
            auto exact = with("\"" + std::string(c.key) + "\":\"" + whole + "\"");
            // ASSERT ends the case here, because the next line dereferences the result.
            ASSERT_TRUE(exact);
            EXPECT_EQ(field(*exact, c.key), whole);
            // A single ASCII character past the limit is cut off, leaving the whole run.
            auto over = with("\"" + std::string(c.key) + "\":\"" + whole + "a" + "\"");
            ASSERT_TRUE(over);
            EXPECT_EQ(field(*over, c.key), whole);
            // A text twice the limit is cut back to the same run, at a character boundary.
            auto longer = with("\"" + std::string(c.key) + "\":\"" + whole + whole + "\"");
            ASSERT_TRUE(longer);
            EXPECT_EQ(field(*longer, c.key), whole);
        }
    }
}

// Each case gives its own backend address, the picture text, and the written form that should be
// kept, or none.
TEST(CheckPictureUrlTest, KeepsOnlyAddressesOnTheBackendsOrigin) {
    struct Case {
        const char* base;
        const char* text;
        std::optional<std::string> kept;
    };
    const std::array cases{
        Case{"https://news.example/api/", "https://news.example/img/a.png",
             "https://news.example/img/a.png"},
        // The written form, not the text received.
        Case{"https://news.example/api/", "https://NEWS.Example/img/../a.png?x#y",
             "https://news.example/a.png?x#y"},
        Case{"https://news.example/api/", "  https://news.example/a b.png\t",
             "https://news.example/a%20b.png"},
        Case{"https://news.example/api/", "https://news.example:443/a.png",
             "https://news.example/a.png"},
        Case{"https://n\u00e9ws.example/", "https://N\u00c9WS.example/a.png",
             "https://xn--nws-bma.example/a.png"},
        // Another port, scheme or host.
        Case{"https://news.example/api/", "https://news.example:8443/a.png", std::nullopt},
        Case{"https://news.example/api/", "http://news.example/a.png", std::nullopt},
        Case{"https://news.example/api/", "https://cdn.news.example/a.png", std::nullopt},
        Case{"https://news.example/api/", "https://news.example./a.png", std::nullopt},
        Case{"https://news.example/api/", "wss://news.example/a.png", std::nullopt},
        // Not an absolute http or https address.
        Case{"https://news.example/api/", "/img/a.png", std::nullopt},
        Case{"https://news.example/api/", "//news.example/img/a.png", std::nullopt},
        Case{"https://news.example/api/", "data:image/png;base64,AAAA", std::nullopt},
        Case{"https://news.example/api/", "javascript:alert(1)", std::nullopt},
        Case{"https://news.example/api/", "https://news.example:99999/a.png", std::nullopt},
        Case{"https://news.example/api/", "", std::nullopt},
        // Addresses compared as addresses, ports by their effective value.
        Case{"http://127.0.0.1:8080", "http://127.1:8080/a.png", "http://127.0.0.1:8080/a.png"},
        Case{"http://127.0.0.1:8080", "http://2130706433:8080/a.png",
             "http://127.0.0.1:8080/a.png"},
        Case{"http://127.0.0.1:8080", "http://127.0.0.1/a.png", std::nullopt},
        Case{"http://127.0.0.1:8080", "http://127.0.0.1:80/a.png", std::nullopt},
        Case{"http://127.0.0.1:8080", "http://localhost:8080/a.png", std::nullopt},
        Case{"http://[::1]:8080/", "http://[0:0::1]:8080/a.png", "http://[::1]:8080/a.png"},
        Case{"http://[::1]:8080/", "http://[::ffff:127.0.0.1]:8080/a.png", std::nullopt},
        Case{"http://news.example:80/", "http://news.example/a.png", "http://news.example/a.png"},
        Case{"http://news.example/", "http://news.example:80/a.png", "http://news.example/a.png"},
        Case{"http://news.example/", "http://news.example:443/a.png", std::nullopt},
        // A backend that is no web address has no pictures.
        Case{"file:///srv/news/", "file:///srv/news/a.png", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.base << " " << c.text);
        // The base goes through test::url_of, so every case compares against a parsed backend
        // address.
        EXPECT_EQ(check_picture_url(c.text, test::url_of(c.base)), c.kept);
    }
    // When there is no text at all, there is no picture.
    EXPECT_EQ(check_picture_url(std::nullopt, kBase), std::nullopt);
}

// The limit applies to the text as received, in characters.
TEST(CheckPictureUrlTest, RefusesMoreThanFiveHundredCharacters) {
    const std::string origin = "https://news.example/";  // 21 characters
    for (std::string_view unit : {"a", "\u00e9"}) {
        SCOPED_TRACE(unit);
        // 21 characters of origin plus 479 units make exactly 500 characters. With é that is 979
        // bytes, which is still accepted.
        const std::string at_limit = origin + repeat(unit, 500 - origin.size());
        auto kept = check_picture_url(at_limit, kBase);
        ASSERT_TRUE(kept);
        // The result is compared with the parser's written form of the same text, not with the
        // text itself, because the kept value is that written form.
        EXPECT_EQ(kept, parse_url(at_limit)->href());
        // One unit more makes 501 characters, and the address is refused.
        EXPECT_EQ(check_picture_url(at_limit + std::string(unit), kBase), std::nullopt);
    }
}

}  // namespace
}  // namespace quarn
