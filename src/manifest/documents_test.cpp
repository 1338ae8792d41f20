/*
 * Pins the reading rules that the document readers take from the strict JSON reader, and the exact
 * text that write_manifest produces. The readers accept the object form, skipping unknown keys
 * however deep they nest, and also the array form in field order. They refuse duplicate or missing
 * required keys, numbers that are not plain unsigned integers, and any trailing text other than
 * whitespace. The writer tests check byte-exact output, escaping of quotes, backslashes and
 * control characters only, and that what is written reads back equal.
 */
#include "manifest/documents.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn {
namespace {

// The readers take any string as sha256, and other tests use "h", so this needs no real hash.
const std::string kSha(64, 'a');

Manifest sample_manifest() {
    // Both prereq and exe are set, so that the writer's optional prereq branch is exercised as
    // well.
    return Manifest{"0.4.2",
                    7,
                    "bin/game.exe",
                    {FileEntry{"bin/game.exe", 1024, kSha}, FileEntry{"data/main.pak", 0, kSha}},
                    Prereq{"bin/game.exe", kSha}};
}

TEST(ReadLatest, ReadsTheObjectFormAndSkipsAnUnknownNestedKey) {
    // The unknown key "extra" holds four nested arrays; the reader skips the value without any
    // field for it.
    const auto latest = read_latest(
        R"({"sequence":7,"extra":[[[["deep"]]]],"build":"0.4.2","manifest":"game/manifests/7.json"})");
    ASSERT_TRUE(latest);
    EXPECT_EQ(*latest, (Latest{7, "0.4.2", "game/manifests/7.json"}));
}

// A publisher's extra key holding a number beyond the range of a double is skipped like any
// other unknown key; the same number where the sequence belongs is refused.
TEST(ReadLatest, SkipsAnUnknownKeyWhoseNumberIsBeyondTheRangeOfADouble) {
    // 1e400 is beyond a double, yet a skipped value only has to be well-formed, so the document is
    // still read.
    const auto latest = read_latest(
        R"({"sequence":7,"scale":1e400,"build":"0.4.2","manifest":"game/manifests/7.json"})");
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->sequence, 7u);
    EXPECT_EQ(latest->build, "0.4.2");
    // Here the same lexeme must become a uint64, and it is no integer lexeme, so the whole
    // document is refused.
    EXPECT_FALSE(read_latest(R"({"sequence":1e400,"build":"0.4.2","manifest":"m"})"));
}

TEST(ReadLatest, ReadsTheArrayFormInFieldOrderOnly) {
    const auto latest = read_latest(R"([7,"0.4.2","game/manifests/7.json"])");
    ASSERT_TRUE(latest);
    EXPECT_EQ(*latest, (Latest{7, "0.4.2", "game/manifests/7.json"}));
    // In the array form the position decides the field: a string where sequence belongs is
    // refused, not matched by its type.
    EXPECT_FALSE(read_latest(R"(["0.4.2",7,"game/manifests/7.json"])"));
}

TEST(ReadLatest, RefusesASequenceThatIsNoUnsignedIntegerLexeme) {
    // Each is refused: a fraction or exponent even for a whole value, any minus sign including -0,
    // a quoted number, null, and 2^64, one past the largest uint64.
    for (const char* sequence :
         {"7.0", "7e0", "-1", "-0", "\"7\"", "null", "18446744073709551616"}) {
        const std::string text = std::string(R"({"sequence":)") + sequence +
                                 R"(,"build":"0.4.2","manifest":"game/manifests/7.json"})";
        EXPECT_FALSE(read_latest(text)) << sequence;
    }
    // 2^64 - 1, the largest uint64, is still read; the reader also takes a manifest path as short
    // as "m".
    EXPECT_TRUE(read_latest(R"([18446744073709551615,"0.4.2","m"])"));
}

TEST(ReadConfig, RefusesAKeyGivenTwiceOrMissing) {
    EXPECT_EQ(read_config(R"({"backendUrl":"https://a","server":"a:1"})"),
              (Config{"https://a", "a:1"}));
    // A key given twice is refused even when both values agree.
    EXPECT_FALSE(read_config(R"({"backendUrl":"https://a","server":"a:1","server":"a:1"})"));
    EXPECT_FALSE(read_config(R"({"backendUrl":"https://a"})"));
    // Keys match by exact bytes, so "backendurl" is an unknown key and the required "backendUrl"
    // counts as missing.
    EXPECT_FALSE(read_config(R"({"backendurl":"https://a","server":"a:1"})"));
}

TEST(ReadManifest, TakesANullAndAMissingPrereqAsNoneAndWritesNeither) {
    // The entry in files uses the array form, while the writer always writes entries as objects.
    const char* base = R"({"build":"0.4.2","sequence":7,"exe":"a","files":[["a",1,"h"]])";
    const auto with_null = read_manifest(std::string(base) + R"(,"prereq":null})");
    const auto without = read_manifest(std::string(base) + "}");
    ASSERT_TRUE(with_null);
    ASSERT_TRUE(without);
    EXPECT_EQ(*with_null, *without);
    EXPECT_FALSE(with_null->prereq);
    // Neither a null nor a missing prereq leaves a "prereq" key in the written text.
    EXPECT_EQ(
        write_manifest(*with_null),
        R"({"build":"0.4.2","sequence":7,"exe":"a","files":[{"path":"a","size":1,"sha256":"h"}]})");
}

TEST(ReadManifest, ReadsTheArrayFormWithOrWithoutPrereqButNoMore) {
    const auto four = read_manifest(R"(["0.4.2",7,"a",[]])");
    ASSERT_TRUE(four);
    EXPECT_EQ(*four, (Manifest{"0.4.2", 7, "a", {}, std::nullopt}));
    const auto five = read_manifest(R"(["0.4.2",7,"a",[],["p","h"]])");
    ASSERT_TRUE(five);
    EXPECT_EQ(five->prereq, (Prereq{"p", "h"}));
    // Five elements is the most the array form takes, so six are refused; three are refused
    // because files is required.
    EXPECT_FALSE(read_manifest(R"(["0.4.2",7,"a",[],null,1])"));
    EXPECT_FALSE(read_manifest(R"(["0.4.2",7,"a"])"));
}

TEST(ReadManifest, RefusesFilesThatAreNoArrayOfEntries) {
    // Each is refused: files that is null or an object, an entry that is null or lacks its hash, a
    // negative size, and an object entry with a repeated key.
    for (const char* files : {"null", "{}", "[null]", "[[\"a\",1]]", "[[\"a\",-1,\"h\"]]",
                              "[{\"path\":\"a\",\"size\":1,\"sha256\":\"h\",\"size\":1}]"}) {
        const std::string text =
            std::string(R"({"build":"b","sequence":1,"exe":"a","files":)") + files + "}";
        EXPECT_FALSE(read_manifest(text)) << files;
    }
}

TEST(ReadOptionalManifest, TakesNullAsNoneAndAnythingElseAsAManifest) {
    const auto none = read_optional_manifest("null");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    const auto some = read_optional_manifest(write_manifest(sample_manifest()));
    ASSERT_TRUE(some);
    EXPECT_EQ(*some, sample_manifest());
    EXPECT_FALSE(read_optional_manifest("7"));
    // The string "null" is not the JSON null, and a number is no manifest, so both give the outer
    // none, a refusal.
    EXPECT_FALSE(read_optional_manifest("\"null\""));
}

TEST(ParseNotes, GivesTheDefaultsOfEveryLeftOutField) {
    struct Case {
        const char* text;
        std::optional<Notes> notes;
    };
    // Every BuildNotes field and builds itself are optional, so an empty object or array gives the
    // defaults. A null where a list or record belongs, a fractional byte count, or an extra
    // element after builds refuses the whole document.
    const Case cases[] = {
        {"{}", Notes{}},
        {"[]", Notes{}},
        {R"({"builds":[]})", Notes{}},
        {R"({"builds":[{}]})", Notes{{BuildNotes{}}}},
        {R"({"builds":[[]]})", Notes{{BuildNotes{}}}},
        {R"({"builds":[{"build":"0.4.2","date":"2024-05-01","downloadBytes":12,"new":["n"],)"
         R"("changed":["c1","c2"],"fixed":[]}]})",
         Notes{{BuildNotes{"0.4.2", "2024-05-01", 12, {"n"}, {"c1", "c2"}, {}}}}},
        {R"([[["0.4.1","",0,[],[],["f"]]]])", Notes{{BuildNotes{"0.4.1", "", 0, {}, {}, {"f"}}}}},
        {R"({"builds":null})", std::nullopt},
        {R"({"builds":[{"new":null}]})", std::nullopt},
        {R"({"builds":[{"downloadBytes":1.5}]})", std::nullopt},
        {R"({"builds":[null]})", std::nullopt},
        {R"([[],1])", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_notes(c.text), c.notes) << c.text;
}

TEST(ReadDocument, AcceptsOnlyWhitespaceAfterTheValue) {
    const std::string latest = R"({"sequence":7,"build":"0.4.2","manifest":"m"})";
    EXPECT_TRUE(read_latest(latest + "\n"));
    EXPECT_TRUE(read_latest(latest + "\r\n \t"));
    // Two documents back to back, or a trailing comma, are text after the value and are refused.
    EXPECT_FALSE(read_latest(latest + latest));
    EXPECT_FALSE(read_latest(latest + ","));
    // Empty input holds no value, so even Notes, whose every field is optional, is refused.
    EXPECT_FALSE(read_latest(""));
    EXPECT_FALSE(read_config(""));
    EXPECT_FALSE(read_manifest(""));
    EXPECT_FALSE(parse_notes(""));
}

TEST(WriteManifest, WritesTheExactCompactForm) {
    EXPECT_EQ(write_manifest(std::optional<Manifest>{}), "null");
    EXPECT_EQ(write_manifest(sample_manifest()),
              R"({"build":"0.4.2","sequence":7,"exe":"bin/game.exe","files":[)"
              R"({"path":"bin/game.exe","size":1024,"sha256":")" +
                  kSha +
                  R"("},)"
                  R"({"path":"data/main.pak","size":0,"sha256":")" +
                  kSha +
                  R"("}],)"
                  R"("prereq":{"path":"bin/game.exe","sha256":")" +
                  kSha + R"("}})");
    // The largest uint64 is written in full decimal, an empty exe as "" and an empty file list as
    // [].
    EXPECT_EQ(write_manifest(Manifest{"b", 18446744073709551615u, "", {}, {}}),
              R"({"build":"b","sequence":18446744073709551615,"exe":"","files":[]})");
}

TEST(WriteManifest, EscapesQuotesBackslashesAndControlCharactersOnly) {
    const Manifest manifest{
        "\"\\/\b\f\n\r\t\x01\x1f\x7f caf\xC3\xA9 \xF0\x9F\x98\x80", 0, "", {}, {}};
    const std::string written = write_manifest(manifest);
    EXPECT_EQ(
        written,
        "{\"build\":\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f caf\xC3\xA9 \xF0\x9F\x98\x80\","
        "\"sequence\":0,\"exe\":\"\",\"files\":[]}");
    EXPECT_EQ(read_manifest(written), manifest);
}

TEST(WriteManifest, ReadsBackAsAnEqualRecord) {
    Manifest manifest = sample_manifest();
    // The entry adds a path of multi-byte UTF-8 characters, the largest size and an empty hash.
    manifest.files.push_back(
        FileEntry{"x/\xE6\x97\xA5\xE6\x9C\xAC.txt", 18446744073709551615u, ""});
    // Manifest{} holds empty strings, a zero sequence, no files and no prereq.
    for (const Manifest& m : {manifest, Manifest{}}) {
        const auto read = read_manifest(write_manifest(m));
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, m);
    }
}

}  // namespace
}  // namespace quarn
