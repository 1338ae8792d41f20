/*
 * Checks the update description's public rules by example: which installer a description yields,
 * which texts are refused whole, which build versions count as newer, how the endpoint resolves
 * against a file-host base, and the exact form of the trusted comment. Each table-driven test
 * streams its input into the failure message, so a failing case names itself.
 */
#include "app/selfupdate/update_description.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn {
namespace {

TEST(UpdateDescriptionTest, TakesThisPlatformsEntryElseTheTopLevel) {
    // This platform's entry is chosen over both another platform's entry and the top-level url and
    // signature. Keys the reader does not know, and extra values inside another platform's entry,
    // are skipped without refusing the description.
    const auto both = read_update_description(R"({
        "version": "0.2.0", "notes": "Faster start", "pub_date": "2024-05-01T12:00:00Z",
        "platforms": {
            "windows-x86_64": {"url": "https://h/win.exe", "signature": "w", "more": [1, {}]},
            "linux-x86_64": {"url": "https://h/linux", "signature": "l"}
        },
        "url": "https://h/top", "signature": "t", "unknown": null})");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->version, "0.2.0");
    EXPECT_EQ(both->notes, "Faster start");
    EXPECT_EQ(both->pub_date, "2024-05-01T12:00:00Z");
    EXPECT_EQ(both->installer.url, "https://h/linux");
    EXPECT_EQ(both->installer.signature, "l");

    // With only another platform listed, the top-level pair is used instead.
    const auto top = read_update_description(R"({"version": "0.2.0",
        "platforms": {"windows-x86_64": {"url": "https://h/win.exe", "signature": "w"}},
        "url": "https://h/top", "signature": "t"})");
    ASSERT_TRUE(top);
    EXPECT_EQ(top->installer.url, "https://h/top");
    EXPECT_EQ(top->installer.signature, "t");
    // An absent optional key stays empty; it does not become an empty text.
    EXPECT_FALSE(top->notes);
}

TEST(UpdateDescriptionTest, RefusesWhatIsNotADescriptionWithAnInstallerForUs) {
    // Each text must be refused whole: empty input, the array form, half an installer, this
    // platform's entry without a signature even though the top level is complete, non-object
    // shapes, missing or mistyped keys, a key given twice, text after or missing from the end, and
    // bytes before the opening brace.
    const char* refused[] = {
        "",
        R"(["0.2.0", null, null, null, "https://h/top", "t"])",  // the array form
        R"({"version": "0.2.0", "url": "https://h/top"})",       // no signature
        R"({"version": "0.2.0", "signature": "t"})",             // no address
        R"({"version": "0.2.0", "platforms": {"windows-x86_64": {"url": "u", "signature": "s"}}})",
        R"({"version": "0.2.0", "platforms": {"linux-x86_64": {"url": "u"}}, "url": "u", "signature": "s"})",
        R"({"version": "0.2.0", "platforms": {"linux-x86_64": ["u", "s"]}})",
        R"({"version": "0.2.0", "platforms": [{"url": "u", "signature": "s"}]})",
        R"({"url": "u", "signature": "s"})",                // no version
        R"({"version": 2, "url": "u", "signature": "s"})",  // not a text
        R"({"version": "0.2.0", "notes": 5, "url": "u", "signature": "s"})",
        R"({"version": "0.2.0", "version": "0.2.0", "url": "u", "signature": "s"})",
        R"({"version": "0.2.0", "url": "u", "signature": "s"} {})",
        R"({"version": "0.2.0", "url": "u", "signature": "s")",
        "\xEF\xBB\xBF{\"version\": \"0.2.0\", \"url\": \"u\", \"signature\": \"s\"}",
    };
    for (const char* text : refused) {
        EXPECT_FALSE(read_update_description(text)) << text;
    }
}

TEST(UpdateDescriptionTest, OnlyANewerBuildIdentifierIsAnUpdate) {
    struct Case {
        const char* candidate;
        const char* running;
        bool newer;
    };
    // The cases cover numeric rather than textual order, ignored leading zeros, equal versions
    // that do not count, malformed identifiers on either side, and a run longer than any 64-bit
    // integer, which still compares by its length.
    const Case cases[] = {
        {"0.2.0", "0.1.0", true},
        {"0.1.1", "0.1.0", true},
        {"1.0.0", "0.9.9", true},
        {"0.10.0", "0.9.0", true},  // numbers, not texts
        {"0.1.10", "0.1.9", true},
        {"00.02.000", "0.1.0", true},  // leading zeros do not count
        {"0.1.0", "0.1.0", false},     // the same version: no reinstall at every start
        {"0.01.00", "0.1.0", false},
        {"0.0.9", "0.1.0", false},
        {"0.1.0", "0.2.0", false},
        {"0.9.0", "0.10.0", false},
        {"0.2", "0.1.0", false},  // not build identifiers
        {"0.2.0.0", "0.1.0", false},
        {"v0.2.0", "0.1.0", false},
        {"0.2.0-beta", "0.1.0", false},
        {" 0.2.0", "0.1.0", false},
        {"", "0.1.0", false},
        {"99999999999999999999999999.0.0", "0.1.0", true},  // far past 64 bits, still compared
        {"0.2.0", "not a version", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_newer_version(c.candidate, c.running), c.newer)
            << c.candidate << " against " << c.running;
    }
}

TEST(UpdateDescriptionTest, TheEndpointIsResolvedAgainstTheBaseAddress) {
    struct Case {
        const char* base;
        const char* endpoint;
    };
    // A base ending in '/' keeps its path; otherwise its last segment is dropped. So "/files"
    // resolves to the root, and "/a/b?x=1#y" loses b along with its query and fragment. A host
    // with no path behaves as "/".
    const Case cases[] = {
        {"https://files.example/", "https://files.example/launcher/update.json"},
        {"https://files.example", "https://files.example/launcher/update.json"},
        {"https://files.example/files/", "https://files.example/files/launcher/update.json"},
        {"https://files.example/files", "https://files.example/launcher/update.json"},
        {"https://files.example/a/b?x=1#y", "https://files.example/a/launcher/update.json"},
        {"https://127.0.0.1:8443/", "https://127.0.0.1:8443/launcher/update.json"},
    };
    for (const auto& c : cases) {
        const auto base = parse_url(c.base);
        ASSERT_TRUE(base) << c.base;
        const auto endpoint = update_endpoint(*base);
        ASSERT_TRUE(endpoint) << c.base;
        EXPECT_EQ(endpoint->href(), c.endpoint) << c.base;
    }
}

// The form that signers write and the launcher compares with, spelled out.
TEST(UpdateDescriptionTest, TheInstallersTrustedCommentNamesProductVersionAndPlatform) {
    // The second case passes another platform's name, so the platform is taken as given and not
    // fixed to kUpdatePlatform.
    EXPECT_EQ(installer_trusted_comment("0.2.0", kUpdatePlatform),
              "quarn-launcher 0.2.0 linux-x86_64");
    EXPECT_EQ(installer_trusted_comment("10.0.12", "windows-x86_64"),
              "quarn-launcher 10.0.12 windows-x86_64");
}

}  // namespace
}  // namespace quarn
