/*
 * Checks how settings are located, written, read back and compared. A fixture pins XDG_DATA_HOME
 * so the default folders are known, and it keeps the file under a temporary folder. Each reading
 * test writes text to that file and goes through load_settings, so the real file reader is
 * exercised. The full record and its two expected texts fix the writer's exact layout and escapes,
 * and prove that writing then reading loses nothing. Partial files keep defaults for what they
 * leave out, but any one bad value, duplicate key or stray byte gives every default and leaves the
 * file untouched.
 */
#include "app/settings/settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>

#include "support/environment.h"
#include "support/scratch.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::read_test_file;
using test::ScopedEnvironment;
using test::TempFolder;
using test::write_test_file;

// Equal in every field, the game folder written exactly alike.
void expect_identical(const Settings& actual, const Settings& expected) {
    // Each field is compared on its own line, so a failure names the field that differs rather
    // than only reporting that the records are unequal.
    EXPECT_EQ(actual.gameFolder, expected.gameFolder);
    EXPECT_EQ(actual.limitBytesPerS, expected.limitBytesPerS);
    EXPECT_EQ(actual.closeOnPlay, expected.closeOnPlay);
    EXPECT_EQ(actual.startWithWindows, expected.startWithWindows);
    EXPECT_EQ(actual.highestSequence, expected.highestSequence);
    EXPECT_EQ(actual.lastOnlineMs, expected.lastOnlineMs);
    EXPECT_EQ(actual.cachedNews, expected.cachedNews);
    EXPECT_EQ(actual.config, expected.config);
}

// A record with every field away from its default, and texts that need every kind of escape.
Settings full_record() {
    // Every field is assigned below, so nothing here depends on Settings' own defaults.
    Settings s;
    s.gameFolder = "/home/ana/Spiele/Quärn \"neu\"\\x";
    s.limitBytesPerS = 1048576;
    s.closeOnPlay = false;
    s.startWithWindows = true;
    // The largest unsigned 64-bit value, 2^64 − 1, shows that the sequence survives writing and
    // reading without being narrowed or turned into a floating-point number.
    s.highestSequence = 18446744073709551615u;
    // A negative time checks that the sign is kept in both directions.
    s.lastOnlineMs = -1700000000000;
    // The first post needs quote, backslash and control-character escapes and sets both optional
    // strings. The second has non-ASCII text and empty strings, and leaves the tag and picture
    // unset, which must be written as null.
    s.cachedNews = {
        Post{"42", "Patch 0.4.2 \"Frost\"", "Line one\nLine two\tTabbed\r\b\f\x01\x1f/slash\x7f",
             "Update", "2024-05-01T12:00:00Z", "https://api.quarn.example/img/1.png"},
        Post{"日本", "Café ☕ 🎉", "", std::nullopt, "", std::nullopt},
    };
    // Both configuration strings are set, so the config is written as a full object rather than as
    // null.
    s.config = Config{"https://api.quarn.example/", "play.quarn.example:7777"};
    return s;
}

// The full record as the file holds it. The DEL character (0x7F) is written as it is.
const std::string kFullText = R"({
  "gameFolder": "/home/ana/Spiele/Quärn \"neu\"\\x",
  "limitBytesPerS": 1048576,
  "closeOnPlay": false,
  "startWithWindows": true,
  "highestSequence": 18446744073709551615,
  "lastOnlineMs": -1700000000000,
  "cachedNews": [
    {
      "id": "42",
      "title": "Patch 0.4.2 \"Frost\"",
      "body": "Line one\nLine two\tTabbed\r\b\f\u0001\u001f/slash)"
                              "\x7f"
                              R"(",
      "tag": "Update",
      "publishedAt": "2024-05-01T12:00:00Z",
      "imageUrl": "https://api.quarn.example/img/1.png"
    },
    {
      "id": "日本",
      "title": "Café ☕ 🎉",
      "body": "",
      "tag": null,
      "publishedAt": "",
      "imageUrl": null
    }
  ],
  "config": {
    "backendUrl": "https://api.quarn.example/",
    "server": "play.quarn.example:7777"
  }
})";

// The same record in the array form, posts and configuration in theirs.
const std::string kFullArrayText = R"([
  "/home/ana/Spiele/Quärn \"neu\"\\x", 1048576, false, true, 18446744073709551615,
  -1700000000000,
  [["42", "Patch 0.4.2 \"Frost\"", "Line one\nLine two\tTabbed\r\b\f\u0001\u001f/slash\u007f",
    "Update", "2024-05-01T12:00:00Z", "https://api.quarn.example/img/1.png"],
   ["日本", "Café ☕ 🎉", "", null, "", null]],
  ["https://api.quarn.example/", "play.quarn.example:7777"]
])";

// The data folder is fixed for every test, so that the defaults are known.
class SettingsTest : public ::testing::Test {
protected:
    // Overwrites the one file at path_ and reads it back, so each case in a loop is read from its
    // own text alone.
    Settings load_text(const std::string& text) {
        write_test_file(path_, text);
        return load_settings(path_);
    }

    // Held for the fixture's life, so data_folder() and everything derived from it resolve under
    // this fixed folder in every test.
    ScopedEnvironment xdg_{"XDG_DATA_HOME", "/home/ana/.local/share"};
    // Declared before path_ because members are initialized in declaration order and path_'s
    // initializer calls tmp_.path().
    TempFolder tmp_;
    // The file sits in a folder that does not exist yet, under the temporary folder rather than at
    // settings_path(), so no test reads or writes the real settings file.
    fs::path path_ = tmp_.path() / "Quarn Launcher" / "settings.json";
};

TEST_F(SettingsTest, TheDefaultsLieInTheDataFolder) {
    // The settings file and the default game folder are both built on the data folder: the data
    // folder plus "Quarn Launcher/settings.json", and the data folder plus "Programs/Quarn/Game".
    EXPECT_EQ(data_folder(), fs::path("/home/ana/.local/share"));
    EXPECT_EQ(settings_path(), fs::path("/home/ana/.local/share/Quarn Launcher/settings.json"));
    EXPECT_EQ(default_game_folder(), fs::path("/home/ana/.local/share/Programs/Quarn/Game"));
    const Settings d = default_settings();
    EXPECT_EQ(d.gameFolder, default_game_folder());
    // No limit is nullopt, which is kept apart from a limit of 0 (see the case "a limit of 0").
    EXPECT_EQ(d.limitBytesPerS, std::nullopt);
    EXPECT_TRUE(d.closeOnPlay);
    EXPECT_FALSE(d.startWithWindows);
    EXPECT_EQ(d.highestSequence, 0u);
    EXPECT_EQ(d.lastOnlineMs, std::nullopt);
    EXPECT_TRUE(d.cachedNews.empty());
    EXPECT_EQ(d.config, std::nullopt);
}

TEST_F(SettingsTest, WritesTheDefaultsAsTenLines) {
    const auto text = write_settings_json(default_settings());
    // The writer returns an optional text, so the test stops here rather than dereference an empty
    // one.
    ASSERT_TRUE(text);
    // Compared as exact text: a two-space indent, keys in field order, an empty news list as []
    // and unset optionals as null. Any change to the writer's layout fails here.
    EXPECT_EQ(*text, R"({
  "gameFolder": "/home/ana/.local/share/Programs/Quarn/Game",
  "limitBytesPerS": null,
  "closeOnPlay": true,
  "startWithWindows": false,
  "highestSequence": 0,
  "lastOnlineMs": null,
  "cachedNews": [],
  "config": null
})");
}

TEST_F(SettingsTest, WritesAFullRecordByteForByteAndReadsItBack) {
    const auto text = write_settings_json(full_record());
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, kFullText);
    // Reading the written text back must give a record equal, field by field, to the one written.
    expect_identical(load_text(*text), full_record());
}

TEST_F(SettingsTest, ReadsTheArrayFormLikeTheObjectForm) {
    // The array form lists the eight values in field order, with each post and the config as
    // arrays of their own. There DEL is written as an escape, and it still reads back to the same
    // character.
    expect_identical(load_text(kFullArrayText), full_record());

    // Elements left off the end keep their defaults.
    Settings partial = default_settings();
    partial.gameFolder = "/games/Quarn";
    partial.limitBytesPerS = 1000;
    partial.closeOnPlay = false;
    // Three values set the first three fields; the other five are not given and stay at their
    // defaults.
    expect_identical(load_text(R"(["/games/Quarn", 1000, false])"), partial);
}

TEST_F(SettingsTest, ReadsWhatTheFileGivesAndDefaultsTheRest) {
    struct Case {
        const char* name;
        std::string text;
        std::function<void(Settings&)> expected;  // applied to the defaults
    };
    // A 200-character title shows that a stored post is kept at any length, without the bounds
    // applied to fresh posts.
    const std::string long_title(200, 'T');
    // A relative or empty game folder is passed over on its own: the folder stays at its default,
    // while closeOnPlay or startWithWindows from the same file still apply. Unknown keys are
    // skipped whatever their value, and key names must match in case, so "CloseOnPlay" and
    // "closeonplay" change nothing.
    const Case cases[] = {
        {"an empty object", "{}", [](Settings&) {}},
        {"an empty array", "[]", [](Settings&) {}},
        {"only closeOnPlay", R"({"closeOnPlay": false})",
         [](Settings& s) { s.closeOnPlay = false; }},
        {"a relative game folder", R"({"gameFolder": "games/Quarn", "closeOnPlay": false})",
         [](Settings& s) { s.closeOnPlay = false; }},
        {"an empty game folder", R"({"gameFolder": "", "startWithWindows": true})",
         [](Settings& s) { s.startWithWindows = true; }},
        {"a limit of 0", R"({"limitBytesPerS": 0})", [](Settings& s) { s.limitBytesPerS = 0; }},
        {"null where null is allowed",
         R"({"limitBytesPerS": null, "lastOnlineMs": null, "config": null})", [](Settings&) {}},
        {"the numbers at their limits",
         R"({"highestSequence": 18446744073709551615, "lastOnlineMs": -9223372036854775808})",
         [](Settings& s) {
             // These are both ends of the accepted ranges: the unsigned 64-bit maximum and the
             // signed 64-bit minimum. One step past either is refused in the next test.
             s.highestSequence = 18446744073709551615u;
             s.lastOnlineMs = std::numeric_limits<std::int64_t>::min();
         }},
        {"other keys with well-formed values",
         R"({"gameFolder": "/games/Quarn", "extra": {"a": [1, 2.5, {"b": null}]},
             "CloseOnPlay": "no", "closeonplay": 7})",
         [](Settings& s) { s.gameFolder = "/games/Quarn"; }},
        {"whitespace around the value", " \t\r\n{\"closeOnPlay\": false} \t\r\n",
         [](Settings& s) { s.closeOnPlay = false; }},
        {"a stored post with a long title",
         R"({"cachedNews": [{"id": "1", "title": ")" + long_title +
             R"(", "body": "", "publishedAt": ""}]})",
         [&](Settings& s) {
             s.cachedNews = {Post{"1", long_title, "", std::nullopt, "", std::nullopt}};
         }},
    };
    // SCOPED_TRACE tags every failure inside the loop with the case's name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from fresh defaults, and its lambda sets only the fields that the text
        // should change.
        Settings expected = default_settings();
        c.expected(expected);
        expect_identical(load_text(c.text), expected);
    }
}

// Every one of these makes the whole file bad: not even its absolute game folder or its
// closeOnPlay survives, and the file stays as it was.
TEST_F(SettingsTest, AnyFaultGivesEveryDefault) {
    // These two keys would load on their own, so a text built with with() is bad only because of
    // the key it appends.
    const std::string good = R"("gameFolder": "/games/Quarn", "closeOnPlay": false)";
    auto with = [&](const std::string& more) { return "{" + good + ", " + more + "}"; };
    // Integers must be written as plain integers within range: 1.0 and 1e3 are refused like 1.5,
    // 18446744073709551616 is one past the unsigned maximum, and the two lastOnlineMs values lie
    // just outside the signed range. Null is refused where a field has no unset state, and a post
    // or config that lacks a required key spoils the whole file.
    const std::string faults[] = {
        // values of the wrong form
        R"({"gameFolder": "/games/Quarn", "closeOnPlay": "false"})",
        with(R"("limitBytesPerS": -1)"),
        with(R"("limitBytesPerS": 1.5)"),
        with(R"("limitBytesPerS": 1.0)"),
        with(R"("limitBytesPerS": 1e3)"),
        with(R"("limitBytesPerS": 18446744073709551616)"),
        with(R"("highestSequence": -1)"),
        with(R"("highestSequence": null)"),
        with(R"("lastOnlineMs": 9223372036854775808)"),
        with(R"("lastOnlineMs": -9223372036854775809)"),
        with(R"("startWithWindows": 1)"),
        with(R"("startWithWindows": null)"),
        R"({"gameFolder": null, "closeOnPlay": false})",
        R"({"gameFolder": 5, "closeOnPlay": false})",
        R"({"gameFolder": ["/games/Quarn"], "closeOnPlay": false})",
        with(R"("cachedNews": {})"),
        with(R"("cachedNews": [null])"),
        with(R"("cachedNews": [{"id": "1", "title": "t", "body": "b"}])"),
        with(R"("config": {"backendUrl": "https://api.quarn.example/"})"),
        with(R"("config": "https://api.quarn.example/")"),
        // a key given twice
        with(R"("closeOnPlay": false)"),
        R"({"gameFolder": "/games/Quarn", "gameFolder": "/games/Quarn"})",
        // anything but whitespace after the value, or no value
        "{" + good + "}x",
        "{" + good + "} {}",
        "{" + good + "}" + std::string(1, '\0'),
        "\xEF\xBB\xBF{" + good + "}",
        "{" + good,
        "",
        " \n",
        "// settings\n{" + good + "}",
        "{'closeOnPlay': false}",
        with(R"("extra": [1,])"),
        // a value that is neither object nor array
        "true",
        "null",
        R"("/games/Quarn")",
        // the array form with a ninth element, or a wrong value in its place
        R"(["/games/Quarn", null, false, false, 0, null, [], null, "ninth"])",
        R"(["/games/Quarn", null, "false"])",
        // strings that are not Unicode text
        with("\"extra\": \"\xFF\""),
        with(R"("extra": "\ud800")"),
        "{\"gameFolder\": \"/games/\nQuarn\"}",
    };
    const Settings defaults = default_settings();
    for (const std::string& text : faults) {
        SCOPED_TRACE(text);
        // A bad file yields the whole default record, not a mix of its good keys and defaults.
        expect_identical(load_text(text), defaults);
        // The loader leaves a bad file exactly as it was; it neither rewrites nor repairs it.
        EXPECT_EQ(read_test_file(path_), text);
    }
}

TEST_F(SettingsTest, AFileThatCannotBeReadGivesTheDefaultsAndIsNotCreated) {
    // The settings folder does not exist before the load and still does not after it, so reading
    // never creates the file or its folder.
    EXPECT_FALSE(fs::exists(path_.parent_path()));
    expect_identical(load_settings(path_), default_settings());
    EXPECT_FALSE(fs::exists(path_.parent_path()));

    // A folder in the file's place.
    fs::create_directories(path_ / "inside");
    // A directory standing where the file should be is also read as no file, and gives the
    // defaults.
    expect_identical(load_settings(path_), default_settings());
}

TEST_F(SettingsTest, ComparesTheGameFolderAsAPathAndEverythingElseExactly) {
    const Settings base = full_record();
    // A clone compares equal to its source; each case below changes one thing from this baseline.
    EXPECT_TRUE(settings_equal(clone_settings(base), base));

    struct Case {
        const char* name;
        std::function<void(Settings&)> change;
        bool equal;
    };
    // Only the game folder is compared as a path: a trailing separator and doubled separators
    // still match, but a change of letter case does not. Everything else must match exactly,
    // including an unset tag against an empty one and the order of the posts.
    const Case cases[] = {
        {"a trailing separator", [](Settings& s) { s.gameFolder += "/"; }, true},
        {"repeated separators",
         [](Settings& s) { s.gameFolder = "/home//ana/Spiele///Quärn \"neu\"\\x"; }, true},
        {"another letter case",
         [](Settings& s) { s.gameFolder = "/home/ana/spiele/Quärn \"neu\"\\x"; }, false},
        {"no limit", [](Settings& s) { s.limitBytesPerS.reset(); }, false},
        {"closeOnPlay", [](Settings& s) { s.closeOnPlay = true; }, false},
        {"startWithWindows", [](Settings& s) { s.startWithWindows = false; }, false},
        {"highestSequence", [](Settings& s) { s.highestSequence -= 1; }, false},
        {"lastOnlineMs", [](Settings& s) { s.lastOnlineMs = 0; }, false},
        {"no post tag and an empty one", [](Settings& s) { s.cachedNews[1].tag = ""; }, false},
        {"a post's picture", [](Settings& s) { s.cachedNews[0].imageUrl.reset(); }, false},
        {"the posts' order", [](Settings& s) { std::swap(s.cachedNews[0], s.cachedNews[1]); },
         false},
        {"one post fewer", [](Settings& s) { s.cachedNews.pop_back(); }, false},
        {"no config", [](Settings& s) { s.config.reset(); }, false},
        {"the config's server", [](Settings& s) { s.config->server += "0"; }, false},
        {"the config's backend", [](Settings& s) { s.config->backendUrl += "x"; }, false},
    };
    for (const Case& c : cases) {
        Settings changed = clone_settings(base);
        c.change(changed);
        // Both argument orders are checked, so each case also shows that settings_equal gives the
        // same answer either way round.
        EXPECT_EQ(settings_equal(changed, base), c.equal) << c.name;
        EXPECT_EQ(settings_equal(base, changed), c.equal) << c.name;
    }
}

}  // namespace
}  // namespace quarn
