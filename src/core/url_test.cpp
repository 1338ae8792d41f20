#include "core/url.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quarn {
namespace {

// The web platform's URL test data lives beside the repository (../shared/testdata/url); the
// environment variable QUARN_URL_TESTDATA names another place. Missing data fails the tests:
// a parser that is not checked against it must not look as if it were.
std::filesystem::path test_data_dir() {
    if (const char* env = std::getenv("QUARN_URL_TESTDATA"); env != nullptr && *env != '\0')
        return env;
    return std::filesystem::path(QUARN_SOURCE_DIR "/../shared/testdata/url");
}

// Loads one test data file; on failure the returned value is null and the test has failed.
nlohmann::json load(const std::string& name) {
    const std::filesystem::path path = test_data_dir() / name;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        ADD_FAILURE() << "URL test data missing: " << path
                      << " (set QUARN_URL_TESTDATA to the folder that holds it)";
        return nullptr;
    }
    std::stringstream text;
    text << file.rdbuf();
    nlohmann::json data = nlohmann::json::parse(text.str(), nullptr, false);
    if (!data.is_array() || data.empty()) {
        ADD_FAILURE() << "URL test data unreadable: " << path;
        return nullptr;
    }
    return data;
}

std::optional<Url> parse_with_base(const std::string& input, const nlohmann::json& base) {
    if (base.is_null()) return parse_url(input);
    std::optional<Url> parsed_base = parse_url(base.get<std::string>());
    if (!parsed_base) return std::nullopt;
    return parse_url(input, &*parsed_base);
}

std::string port_text(const Url& url) { return url.port() ? std::to_string(*url.port()) : ""; }

std::string host_and_port(const Url& url) {
    return url.port() ? url.host() + ":" + port_text(url) : url.host();
}

TEST(UrlTest, PassesEveryWebPlatformParsingCase) {
    const nlohmann::json data = load("urltestdata.json");
    int cases = 0;
    for (const nlohmann::json& test : data) {
        if (!test.is_object()) continue;  // comments
        ++cases;
        const std::string input = test.at("input").get<std::string>();
        const nlohmann::json base = test.value("base", nlohmann::json());
        SCOPED_TRACE("input " + nlohmann::json(input).dump() + " base " + base.dump());
        const std::optional<Url> url = parse_with_base(input, base);

        if (test.value("failure", false)) {
            EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
            continue;
        }
        if (!url) {
            ADD_FAILURE() << "failed to parse";
            continue;
        }
        EXPECT_EQ(url->href(), test.at("href").get<std::string>());
        EXPECT_EQ(url->scheme() + ":", test.at("protocol").get<std::string>());
        EXPECT_EQ(url->username(), test.at("username").get<std::string>());
        EXPECT_EQ(url->password(), test.at("password").get<std::string>());
        EXPECT_EQ(host_and_port(*url), test.at("host").get<std::string>());
        EXPECT_EQ(url->host(), test.at("hostname").get<std::string>());
        EXPECT_EQ(port_text(*url), test.at("port").get<std::string>());
        EXPECT_EQ(url->pathname(), test.at("pathname").get<std::string>());
        EXPECT_EQ(url->search(), test.at("search").get<std::string>());
        EXPECT_EQ(url->hash(), test.at("hash").get<std::string>());
        if (test.contains("origin")) {
            EXPECT_EQ(url->origin(), test.at("origin").get<std::string>());
        }
    }
    EXPECT_GT(cases, 0);
}

// The serialisation of a parsed URL parses again to the same URL, for every valid case of the
// web platform data: the property that lets redirect targets and stored addresses be kept as
// text.
TEST(UrlTest, ReparsingTheSerialisationGivesTheSameUrl) {
    const nlohmann::json data = load("urltestdata.json");
    for (const nlohmann::json& test : data) {
        if (!test.is_object() || test.value("failure", false)) continue;
        const std::string input = test.at("input").get<std::string>();
        const std::optional<Url> url = parse_with_base(input, test.value("base", nlohmann::json()));
        if (!url) continue;  // reported by the parsing test
        SCOPED_TRACE("href " + nlohmann::json(url->href()).dump());
        const std::optional<Url> again = parse_url(url->href());
        ASSERT_TRUE(again.has_value());
        EXPECT_TRUE(*again == *url) << "reparsed as " << again->href();
    }
}

// Host names go through the standard's "domain to ASCII" (UTS 46 on ICU with the standard's
// options), checked as the web platform does: as the host of https://{input}/x.
TEST(UrlTest, MapsEveryWebPlatformHostToAscii) {
    const nlohmann::json data = load("toascii.json");
    for (const nlohmann::json& test : data) {
        if (!test.is_object()) continue;
        const std::string input = test.at("input").get<std::string>();
        SCOPED_TRACE("host input " + nlohmann::json(input).dump());
        const std::optional<Url> url = parse_url("https://" + input + "/x");
        if (test.at("output").is_null()) {
            EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
            continue;
        }
        const std::string output = test.at("output").get<std::string>();
        if (!url) {
            ADD_FAILURE() << "failed to parse";
            continue;
        }
        EXPECT_EQ(host_and_port(*url), output);
        EXPECT_EQ(url->host(), output);
        EXPECT_EQ(url->pathname(), "/x");
        EXPECT_EQ(url->href(), "https://" + output + "/x");
    }
}

// Characters whose UTS 46 mapping changed after the Unicode version of the installed ICU are
// mapped the current way: each host in the left column must come out as the one on the right.
TEST(UrlTest, MapsCharactersAsTheCurrentUts46TableDoes) {
    struct Case {
        const char* changed;
        const char* same_as;
    };
    const Case cases[] = {
        {"\u04C0.com", "\u04CF.com"},              // palochka to its small letter
        {"\u10A0\u10C5.com", "\u2D00\u2D25.com"},  // Georgian capitals, both ends of the range
        {"a\u115F\u1160b.com", "ab.com"},          // Hangul fillers are ignored
        {"a\u17B4\u17B5b.com", "ab.com"},
        {"a\u2061\u2063b.com", "ab.com"},
        {"a\u206A\u206Fb.com", "ab.com"},
        {"a\u3164\uFFA0b.com", "ab.com"},
        {"a\U0001D173\U0001D17Ab.com", "ab.com"},
        {"\u2132.com", "\u214E.com"},
        {"stra\u1E9Ee.com", "stra\u00DFe.com"},
        {"\U0002F874\U0002F91F\U0002F95F\U0002F9BF.com", "\u5F53\U000243AB\u7AEE\u45D7.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.changed);
        const std::optional<Url> changed = parse_url(std::string("https://") + c.changed + "/");
        const std::optional<Url> same_as = parse_url(std::string("https://") + c.same_as + "/");
        if (!changed || !same_as) {
            ADD_FAILURE() << (changed ? c.same_as : c.changed) << " does not parse";
            continue;
        }
        EXPECT_EQ(changed->host(), same_as->host());
    }
    // Characters just outside the changed ranges keep ICU's status: U+10C6 is unassigned and
    // U+2060 (word joiner) was ignored all along.
    EXPECT_FALSE(parse_url("https://\u10C6.com/").has_value());
    EXPECT_EQ(parse_url("https://a\u2060b.com/")->host(), "ab.com");
}

// The query and the fragment of a URL are percent-encoded as UTF-8 (the only encoding this
// parser knows), as the web platform's percent-encoding cases expect.
TEST(UrlTest, PercentEncodesQueryAndFragmentAsUtf8) {
    const nlohmann::json data = load("percent-encoding.json");
    for (const nlohmann::json& test : data) {
        if (!test.is_object()) continue;
        const std::string input = test.at("input").get<std::string>();
        const std::string output = test.at("output").at("utf-8").get<std::string>();
        SCOPED_TRACE("input " + nlohmann::json(input).dump());
        const std::optional<Url> url =
            parse_url("https://doesnotmatter.invalid/?" + input + "#" + input);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->search(), "?" + output);
        EXPECT_EQ(url->hash(), "#" + output);
    }
}

// Address rules decide by the kind and the numbers of a host, not by its text, so every
// spelling of an address must give the same kind and number.
TEST(UrlTest, ExposesTheKindAndAddressOfTheHost) {
    struct Case {
        const char* input;
        HostKind kind;
        std::string host;
    };
    const Case cases[] = {
        {"http://127.1/", HostKind::ipv4, "127.0.0.1"},
        {"http://0x7f.0.0.1/", HostKind::ipv4, "127.0.0.1"},
        {"http://2130706433/", HostKind::ipv4, "127.0.0.1"},
        {"http://0177.0.0.01/", HostKind::ipv4, "127.0.0.1"},
        {"http://127.0.0.1./", HostKind::ipv4, "127.0.0.1"},
        {"http://[0:0:0:0:0:0:0:1]/", HostKind::ipv6, "[::1]"},
        {"http://[::ffff:127.0.0.1]/", HostKind::ipv6, "[::ffff:7f00:1]"},
        {"http://LocalHost/", HostKind::domain, "localhost"},
        {"http://%6c%6fcalhost/", HostKind::domain, "localhost"},
        {"sc://Host%20Name/", HostKind::opaque, "Host%20Name"},
        {"sc://[::1]/", HostKind::ipv6, "[::1]"},
        {"sc://127.1/", HostKind::opaque, "127.1"},
        {"file:///etc/hosts", HostKind::empty, ""},
        {"file://localhost/etc/hosts", HostKind::empty, ""},
        {"sc:/no/host", HostKind::none, ""},
        {"mailto:someone@example.com", HostKind::none, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const std::optional<Url> url = parse_url(c.input);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->host_kind(), c.kind);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->ipv4_address().has_value(), c.kind == HostKind::ipv4);
        EXPECT_EQ(url->ipv6_address().has_value(), c.kind == HostKind::ipv6);
    }
    EXPECT_EQ(parse_url("http://127.1/")->ipv4_address(), 0x7F000001u);
    const std::array<std::uint16_t, 8> mapped{0, 0, 0, 0, 0, 0xFFFF, 0x7F00, 0x0001};
    EXPECT_EQ(parse_url("http://[::ffff:127.0.0.1]/")->ipv6_address(), mapped);
}

TEST(UrlTest, ReportsOnlyAPortThatIsNotTheSchemesDefault) {
    EXPECT_EQ(parse_url("https://example.com:443/")->port(), std::nullopt);
    EXPECT_EQ(parse_url("https://example.com:00443/")->port(), std::nullopt);
    EXPECT_EQ(parse_url("http://example.com:443/")->port(), 443);
    EXPECT_EQ(parse_url("https://example.com:8443/")->port(), 8443);
    EXPECT_EQ(parse_url("https://example.com:65535/")->port(), 65535);
    EXPECT_EQ(parse_url("https://example.com:000000000000000080/")->port(), 80);
    EXPECT_FALSE(parse_url("https://example.com:65536/").has_value());
    EXPECT_FALSE(parse_url("https://example.com:99999999999999999999/").has_value());
}

// Ill-formed UTF-8 reads as U+FFFD, which is percent-encoded in a path and refused in a domain.
TEST(UrlTest, ReadsIllFormedUtf8AsReplacementCharacters) {
    const std::optional<Url> path = parse_url("https://example.com/a\xC3(\xE2\x82/\xFF");
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->pathname(), "/a%EF%BF%BD(%EF%BF%BD/%EF%BF%BD");
    EXPECT_FALSE(parse_url("https://exa\xFFmple.com/").has_value());
    EXPECT_FALSE(parse_url("https://exa%FFmple.com/").has_value());
}

TEST(UrlTest, ResolvesReferencesAgainstABase) {
    const std::optional<Url> base = parse_url("https://files.example.com/game/latest.json?x#y");
    ASSERT_TRUE(base.has_value());
    struct Case {
        const char* reference;
        const char* href;
    };
    const Case cases[] = {
        {"launcher/update.json", "https://files.example.com/game/launcher/update.json"},
        {"../launcher/update.json", "https://files.example.com/launcher/update.json"},
        {"/api/status", "https://files.example.com/api/status"},
        {"//cdn.example.net/a", "https://cdn.example.net/a"},
        {"?q", "https://files.example.com/game/latest.json?q"},
        {"#f", "https://files.example.com/game/latest.json?x#f"},
        {"", "https://files.example.com/game/latest.json?x"},
        {"http://other.example/", "http://other.example/"},
    };
    for (const Case& c : cases) {
        const std::optional<Url> url = parse_url(c.reference, &*base);
        ASSERT_TRUE(url.has_value()) << c.reference;
        EXPECT_EQ(url->href(), c.href) << c.reference;
    }
    EXPECT_FALSE(parse_url("relative/only").has_value());
}

}  // namespace
}  // namespace quarn
