/*
 * Tests the address rule case by case under both allowLocalHttp settings, the redirect count,
 * slash trimming and host_url joining. Every case is parsed first, so the rule is exercised on Url
 * values, including other spellings of loopback addresses.
 */
#include "updater/host_address.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarn {
namespace {

// A failed parse is recorded as a test failure, and a default Url is returned so the test can
// continue.
Url url(std::string_view text) {
    auto parsed = parse_url(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(Url{});
}

// host_url reads only baseAddress and allowLocalHttp; the generated ed25519 key just fills the
// remaining field.
FileHost file_host(std::string_view base, bool allow_local_http = false) {
    return FileHost{url(base), ed25519_generate().public_key, allow_local_http};
}

struct AddressCase {
    const char* url;
    bool with_local_http;     // allowed when allowLocalHttp is true
    bool without_local_http;  // allowed when it is false
};

const AddressCase kAddressCases[] = {
    {"https://example.com/", true, true},
    {"https://10.1.2.3/", true, true},
    {"HTTPS://Example.COM:8443/x", true, true},
    {"http://10.1.2.3/", true, false},
    {"http://localhost/", true, false},
    {"http://LOCALHOST:80/", true, false},
    {"http://LocalHost:8080/a", true, false},
    {"http://localhost./", false, false},
    {"http://localhost.example/", false, false},
    {"http://127.255.0.1/", true, false},
    {"http://127.1/", true, false},
    {"http://0x7f.0.0.1/", true, false},
    {"http://2130706433/", true, false},
    {"http://172.16.0.1/", true, false},
    {"http://172.31.255.255/", true, false},
    {"http://172.15.0.1/", false, false},
    {"http://172.32.0.1/", false, false},
    {"http://192.168.0.1/", true, false},
    {"http://192.169.0.1/", false, false},
    {"http://11.0.0.1/", false, false},
    {"http://[::1]:8080/", true, false},
    {"http://[0:0:0:0:0:0:0:1]/", true, false},
    {"http://[::2]/", false, false},
    {"http://[::ffff:127.0.0.1]/", false, false},
    {"http://user:pw@127.0.0.1/", true, false},
    {"http://localhost@evil.example/", false, false},
    {"http://127.0.0.1@evil.example/", false, false},
    {"ftp://127.0.0.1/", false, false},
    {"ftp://example.com/", false, false},
    {"file:///etc/passwd", false, false},
    {"ws://localhost/", false, false},
};

class IsAllowedAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(IsAllowedAddress, JudgesTheParsedAddress) {
    const AddressCase& c = GetParam();
    const Url u = url(c.url);
    EXPECT_EQ(is_allowed_address(u, true), c.with_local_http);
    EXPECT_EQ(is_allowed_address(u, false), c.without_local_http);
}

INSTANTIATE_TEST_SUITE_P(Cases, IsAllowedAddress, testing::ValuesIn(kAddressCases));

TEST(CheckRedirect, FollowsAtMostFourRedirectsToAllowedAddresses) {
    const Url target = url("https://mirror.example/config.json");
    std::vector<Url> chain{url("https://files.example/config.json")};
    // Chains of one to four addresses pass; after the fourth push the chain holds five, and the
    // fifth redirect is refused.
    for (int redirect = 1; redirect <= 4; ++redirect) {
        EXPECT_TRUE(check_redirect(target, chain, false)) << "redirect " << redirect;
        chain.push_back(target);
    }
    EXPECT_FALSE(check_redirect(target, chain, false));  // the fifth

    const Url local_http = url("http://192.168.1.1/config.json");
    // With a one-address chain only the address rule decides, so the flag alone flips the result.
    EXPECT_FALSE(check_redirect(local_http, std::span(chain).first(1), false));
    EXPECT_TRUE(check_redirect(local_http, std::span(chain).first(1), true));
}

TEST(TrimTrailingSlashes, RemovesOnlySlashesAtTheEnd) {
    EXPECT_EQ(trim_trailing_slashes("https://h/files//"), "https://h/files");
    EXPECT_EQ(trim_trailing_slashes("///"), "");
    EXPECT_EQ(trim_trailing_slashes(""), "");
    EXPECT_EQ(trim_trailing_slashes("https://h/files"), "https://h/files");
    // Only '/' is trimmed: a backslash or a trailing space stops the loop.
    EXPECT_EQ(trim_trailing_slashes("a\\"), "a\\");
    EXPECT_EQ(trim_trailing_slashes("a/ "), "a/ ");
    EXPECT_EQ(trim_trailing_slashes("/a/"), "/a");
}

TEST(HostUrl, JoinsThePathOntoTheBaseAsText) {
    for (const char* base :
         {"https://h.example/files/", "https://h.example/files", "https://h.example/files//"}) {
        // All three bases give the same address, because every trailing slash is trimmed before
        // one '/' is added.
        auto u = host_url(file_host(base), "config.json");
        ASSERT_TRUE(u) << base;
        EXPECT_EQ(u->href(), "https://h.example/files/config.json") << base;
    }
    auto root = host_url(file_host("https://h.example"), "game/files/ab12");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->href(), "https://h.example/game/files/ab12");
}

TEST(HostUrl, AppliesTheAddressRule) {
    const HostError refused = HostError::of(HostError::Kind::addressNotAllowed);
    EXPECT_EQ(host_url(file_host("http://127.0.0.1:8080/"), "config.json").error(), refused);
    // The flag permits http only to local hosts, so files.example is refused even with it set.
    EXPECT_EQ(host_url(file_host("http://files.example/", true), "config.json").error(), refused);
    auto local = host_url(file_host("http://127.0.0.1:8080/", true), "config.json");
    ASSERT_TRUE(local);
    EXPECT_EQ(local->href(), "http://127.0.0.1:8080/config.json");
}

}  // namespace
}  // namespace quarn
