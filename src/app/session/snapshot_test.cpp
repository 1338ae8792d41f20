/*
 * Checks the snapshot's JSON form and its equality. The JSON tests compare exact text from a fully
 * populated snapshot and check that absent values become null and that integers keep their full
 * 64-bit range. They also check that each bar kind writes its own fields with keys sorted at every
 * level, and that invalid UTF-8 is replaced rather than thrown. The equality tests show that lists
 * compare by content whichever shared object holds them, and that changing any single field makes
 * two snapshots unequal in both argument orders.
 */
#include "app/session/snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace quarn {
namespace {

// The title's quotes and the body's newline exercise JSON escaping. The missing tag checks that an
// absent optional inside a list element is written as null.
Post harbour_post() {
    return Post{"42",         "Harbour \"opens\"",    "Line one\nLine two",
                std::nullopt, "2026-11-14T09:30:00Z", "https://news.example/a.png"};
}

// The empty "changed" list checks that an empty vector comes out as [] next to non-empty ones.
BuildNotes ferry_notes() {
    return BuildNotes{"0.4.3", "2026-11-20", 536870912, {"Ferry"}, {}, {"Map zoom"}};
}

// A snapshot with every optional value present and one of each list element.
Snapshot full_snapshot(Bar bar) {
    // Every optional is set and each list has one element, so a test that clears or changes a
    // field sees its effect against a fully populated base.
    return Snapshot{
        .bar = std::move(bar),
        .status = ServerStatus{true, 214, 1000, "Quarn EU-1", "0.4.2"},
        .lastOnlineMs = 1763116200000,
        .news = std::make_shared<const std::vector<Post>>(std::vector<Post>{harbour_post()}),
        .newsStale = true,
        .notes =
            std::make_shared<const std::vector<BuildNotes>>(std::vector<BuildNotes>{ferry_notes()}),
        .settings = SnapshotSettings{"/games/Quarn", 2097152, false, true},
        .installedBuild = "0.4.2",
        .installedBytes = 4187593113,
    };
}

TEST(SnapshotJson, WritesEveryFieldWithTheKeysInByteOrderAtEveryLevel) {
    const Snapshot snapshot = full_snapshot(bar::Downloading{.build = "0.4.3",
                                                             .done = 1048576,
                                                             .total = 3145728,
                                                             .bytesPerS = 524288,
                                                             .secondsLeft = 4,
                                                             .paused = false});
    // The whole text must match byte for byte, which pins key order, compact spacing and escaping
    // together. The bar line shows done 1048576 of total 3145728 bytes as "1 of 3 MB".
    EXPECT_EQ(
        snapshot_json_text(snapshot),
        R"json({"bar":{"build":"0.4.3","bytesPerS":524288,"done":1048576,"kind":"downloading",)json"
        R"json("paused":false,"secondsLeft":4,"total":3145728},"barText":{"button":"PAUSE",)json"
        R"json("enabled":true,"line":"Updating to 0.4.3 · 1 of 3 MB"},"installedBuild":"0.4.2",)json"
        R"json("installedBytes":4187593113,"lastOnlineMs":1763116200000,"launcherVersion":"0.1.0",)json"
        R"json("news":[{"body":"Line one\nLine two","id":"42","imageUrl":"https://news.example/a.png",)json"
        R"json("publishedAt":"2026-11-14T09:30:00Z","tag":null,"title":"Harbour \"opens\""}],)json"
        R"json("newsStale":true,"notes":{"builds":[{"build":"0.4.3","changed":[],"date":"2026-11-20",)json"
        R"json("downloadBytes":536870912,"fixed":["Map zoom"],"new":["Ferry"]}]},)json"
        R"json("settings":{"closeOnPlay":false,"gameFolder":"/games/Quarn","limitBytesPerS":2097152,)json"
        R"json("startWithWindows":true},"status":{"build":"0.4.2","maxPlayers":1000,"online":true,)json"
        R"json("players":214,"serverName":"Quarn EU-1"}})json");
}

TEST(SnapshotJson, WritesAbsentValuesAsNullAndKeepsEveryKey) {
    Snapshot snapshot;
    snapshot.bar = bar::Checking{};
    // A default snapshot has no status, no lists and no installed build, yet every top-level key
    // appears with null, 0, [] or {"builds":[]}. The settings keep their defaults, with
    // closeOnPlay true.
    EXPECT_EQ(
        snapshot_json_text(snapshot),
        R"json({"bar":{"kind":"checking"},"barText":{"button":"PLAY","enabled":false,)json"
        R"json("line":"Checking for updates…"},"installedBuild":null,"installedBytes":0,)json"
        R"json("lastOnlineMs":null,"launcherVersion":"0.1.0","news":[],"newsStale":false,)json"
        R"json("notes":{"builds":[]},"settings":{"closeOnPlay":true,"gameFolder":"",)json"
        R"json("limitBytesPerS":null,"startWithWindows":false},"status":null})json");

    // A status without build, a post without tag and picture, notes that left every key out.
    snapshot.status = ServerStatus{false, 0, 0, "EU-1", std::nullopt};
    snapshot.news = std::make_shared<const std::vector<Post>>(
        std::vector<Post>{Post{"1", "T", "", std::nullopt, "", std::nullopt}});
    // The size constructor makes one default BuildNotes, so every string in it is empty and every
    // list is [].
    snapshot.notes = std::make_shared<const std::vector<BuildNotes>>(1);
    const nlohmann::json value = snapshot_to_json(snapshot);
    EXPECT_EQ(value["status"].dump(),
              R"({"build":null,"maxPlayers":0,"online":false,"players":0,"serverName":"EU-1"})");
    EXPECT_EQ(value["news"].dump(),
              R"([{"body":"","id":"1","imageUrl":null,"publishedAt":"","tag":null,"title":"T"}])");
    EXPECT_EQ(
        value["notes"].dump(),
        R"({"builds":[{"build":"","changed":[],"date":"","downloadBytes":0,"fixed":[],"new":[]}]})");
}

TEST(SnapshotJson, WritesTheWholeRangeOfItsNumbersAsIntegers) {
    // The designated initialisers leave build empty and the other Downloading fields at their
    // defaults, so only done and total take the maximum.
    Snapshot snapshot = full_snapshot(bar::Downloading{
        .done = std::numeric_limits<std::uint64_t>::max(),
        .total = std::numeric_limits<std::uint64_t>::max(),
    });
    snapshot.installedBytes = std::numeric_limits<std::uint64_t>::max();
    snapshot.lastOnlineMs = -5;
    snapshot.status->players = 4294967295;
    const std::string text = snapshot_json_text(snapshot);
    // 18446744073709551615 is the largest std::uint64_t. Finding it written in full shows the
    // value went out as an unsigned integer, not as a rounded floating-point number.
    EXPECT_NE(text.find(R"("done":18446744073709551615)"), std::string::npos);
    EXPECT_NE(text.find(R"("installedBytes":18446744073709551615)"), std::string::npos);
    // A negative lastOnlineMs must survive as a signed integer.
    EXPECT_NE(text.find(R"("lastOnlineMs":-5)"), std::string::npos);
    EXPECT_NE(text.find(R"("players":4294967295)"), std::string::npos);
}

// The fields that each kind's object carries besides "kind".
struct KindKeys {
    Bar bar;
    std::vector<std::string> keys;
};

// One entry per Bar alternative, with the keys its object must carry in ascending order, including
// "kind". The test below compares the count of names with the variant's size.
std::vector<KindKeys> every_kind() {
    return {
        {bar::NotInstalled{5, "/g"}, {"bytes", "folder", "kind"}},
        {bar::Checking{}, {"kind"}},
        {bar::UpdateFound{"0.4.3", 5}, {"build", "bytes", "kind"}},
        {bar::Downloading{.build = "0.4.3", .done = 1, .total = 2, .bytesPerS = 1},
         {"build", "bytesPerS", "done", "kind", "paused", "secondsLeft", "total"}},
        {bar::Applying{}, {"kind"}},
        {bar::Repairing{3}, {"kind", "percent"}},
        {bar::Moving{4}, {"kind", "percent"}},
        {bar::Removing{}, {"kind"}},
        {bar::Ready{"0.4.2"}, {"build", "kind"}},
        {bar::WorldOffline{"0.4.2", 9}, {"build", "kind", "retryInS"}},
        {bar::ServerOtherBuild{"0.4.3"}, {"kind", "serverBuild"}},
        {bar::GameRunning{}, {"kind"}},
        {bar::Error{"x"}, {"kind", "message"}},
    };
}

// Keys in the order the text lists them, at every level.
void expect_keys_ascending(const nlohmann::ordered_json& value, const std::string& where) {
    // ordered_json keeps keys in the order parsing met them, so checking that order checks the
    // text itself, which a sorted json type would hide.
    if (value.is_object()) {
        std::vector<std::string> keys;
        for (const auto& [key, member] : value.items()) {
            keys.push_back(key);
            expect_keys_ascending(member, where + "." + key);
        }
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << where;
    } else if (value.is_array()) {
        for (const auto& element : value) expect_keys_ascending(element, where + "[]");
    } else if (value.is_number()) {
        // Any number in the output must be an integer, signed or unsigned; a floating-point value
        // here fails the test.
        EXPECT_TRUE(value.is_number_integer()) << where;
    }
}

TEST(SnapshotJson, EveryKindKeepsItsFieldsAndTheOrderOfKeys) {
    // The expected top-level keys, written in ascending byte order.
    const std::vector<std::string> top_level = {
        "bar",  "barText",   "installedBuild", "installedBytes", "lastOnlineMs", "launcherVersion",
        "news", "newsStale", "notes",          "settings",       "status"};
    std::set<std::string> names;
    for (const KindKeys& kind : every_kind()) {
        const std::string name{bar_kind_name(bar_kind(kind.bar))};
        names.insert(name);
        const auto parsed =
            nlohmann::ordered_json::parse(snapshot_json_text(full_snapshot(kind.bar)));
        expect_keys_ascending(parsed, name);

        std::vector<std::string> keys;
        for (const auto& [key, member] : parsed.items()) keys.push_back(key);
        EXPECT_EQ(keys, top_level) << name;

        std::vector<std::string> bar_keys;
        for (const auto& [key, member] : parsed["bar"].items()) bar_keys.push_back(key);
        EXPECT_EQ(bar_keys, kind.keys) << name;
        EXPECT_EQ(parsed["bar"]["kind"], name);
    }
    // Two kinds sharing a name, or a kind missing from every_kind, leaves fewer names than
    // alternatives and fails here.
    EXPECT_EQ(names.size(), std::variant_size_v<Bar>);
}

TEST(SnapshotJson, ObjectsOfTheJsonTypeOrderTheirKeysByUnsignedBytes) {
    // Were chars compared as signed values, the two-byte "é" (C3 A9) would come first.
    nlohmann::json object;
    // The keys are inserted out of order. The empty key sorts first as a prefix of every other,
    // and the ASCII keys follow their byte values: 'B' 66, '_' 95, 'a' 97, '~' 126.
    for (const char* key : {"\xC3\xA9", "~", "a", "_", "B", "aa", ""}) object[key] = 1;
    std::vector<std::string> keys;
    for (const auto& [key, member] : object.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"", "B", "_", "a", "aa", "~", "\xC3\xA9"}));
}

TEST(SnapshotJson, TextThatIsNotUtf8DoesNotStopThePublication) {
    // A lone 0xFF byte never appears in valid UTF-8, and the library's default strict error
    // handler throws on it during dump.
    Snapshot snapshot = full_snapshot(bar::Error{"bad \xFF byte"});
    std::string text;
    ASSERT_NO_THROW(text = snapshot_json_text(snapshot));
    // The bad byte is replaced by U+FFFD, while the rest of the message and the snapshot are kept.
    EXPECT_NE(text.find("\"message\":\"bad \xEF\xBF\xBD byte\""), std::string::npos);
}

TEST(SnapshotEquality, ComparesTheListsByContentWhateverObjectsHoldThem) {
    const Snapshot a = full_snapshot(bar::Ready{"0.4.2"});
    Snapshot b = a;
    EXPECT_EQ(a, b);
    // Copying a Snapshot copies the shared_ptrs, so both snapshots point at the same vectors and
    // the list check ends at the pointer comparison.
    EXPECT_EQ(a.news.get(), b.news.get());  // a copy shares the lists

    // Fresh copies give distinct pointers with equal content, which forces the element-by-element
    // path.
    b.news = std::make_shared<const std::vector<Post>>(*a.news);
    b.notes = std::make_shared<const std::vector<BuildNotes>>(*a.notes);
    EXPECT_EQ(a, b);

    Snapshot empty_lists = a;
    empty_lists.news = std::make_shared<const std::vector<Post>>();
    Snapshot null_lists = a;
    null_lists.news = nullptr;
    // An allocated empty list and a null pointer count as the same empty list. a still holds one
    // post, so it differs from the version with null news.
    EXPECT_EQ(empty_lists, null_lists);
    EXPECT_NE(a, null_lists);
    EXPECT_TRUE(same_notes(nullptr, std::make_shared<const std::vector<BuildNotes>>()));
}

TEST(SnapshotEquality, EveryFieldCounts) {
    const Snapshot base = full_snapshot(bar::Ready{"0.4.2"});
    // Each entry alters one field of a copy of base. A list is copied, edited and rewrapped
    // because the pointed-to vector is const, which also gives the changed snapshot a new pointer.
    const std::vector<std::pair<const char*, std::function<void(Snapshot&)>>> changes = {
        {"bar", [](Snapshot& s) { s.bar = bar::Ready{"0.4.3"}; }},
        {"bar kind", [](Snapshot& s) { s.bar = bar::ServerOtherBuild{"0.4.2"}; }},
        {"status", [](Snapshot& s) { s.status->players += 1; }},
        {"status build", [](Snapshot& s) { s.status->build.reset(); }},
        {"no status", [](Snapshot& s) { s.status.reset(); }},
        {"last online", [](Snapshot& s) { *s.lastOnlineMs += 1; }},
        {"post title",
         [](Snapshot& s) {
             auto news = *s.news;
             news[0].title += " ";
             s.news = std::make_shared<const std::vector<Post>>(std::move(news));
         }},
        {"post tag",
         [](Snapshot& s) {
             auto news = *s.news;
             news[0].tag = "";
             // An empty tag is present, not absent, so it must differ from the original's nullopt.
             s.news = std::make_shared<const std::vector<Post>>(std::move(news));
         }},
        {"one more post",
         [](Snapshot& s) {
             auto news = *s.news;
             news.push_back(news[0]);
             s.news = std::make_shared<const std::vector<Post>>(std::move(news));
         }},
        {"news stale", [](Snapshot& s) { s.newsStale = !s.newsStale; }},
        {"notes line",
         [](Snapshot& s) {
             auto notes = *s.notes;
             notes[0].fixed.push_back("More");
             s.notes = std::make_shared<const std::vector<BuildNotes>>(std::move(notes));
         }},
        {"game folder", [](Snapshot& s) { s.settings.gameFolder += "/"; }},
        {"limit", [](Snapshot& s) { s.settings.limitBytesPerS.reset(); }},
        {"close on play", [](Snapshot& s) { s.settings.closeOnPlay = !s.settings.closeOnPlay; }},
        {"start with windows",
         [](Snapshot& s) { s.settings.startWithWindows = !s.settings.startWithWindows; }},
        {"installed build", [](Snapshot& s) { s.installedBuild.reset(); }},
        {"installed bytes", [](Snapshot& s) { s.installedBytes += 1; }},
        {"launcher version", [](Snapshot& s) { s.launcherVersion = "0.1.1"; }},
    };
    for (const auto& [name, change] : changes) {
        Snapshot changed = base;
        change(changed);
        // Both argument orders are checked, so a difference seen from only one side still fails.
        EXPECT_NE(base, changed) << name;
        EXPECT_NE(changed, base) << name;
    }
}

}  // namespace
}  // namespace quarn
