/*
 * Tests the installed record end to end on real folders. The cases cover joining manifest paths,
 * the exact written form and its round trip, the other accepted input forms, records that load as
 * empty, and saves that fail on a small tmpfs. They also check which files get stamps, which
 * changes the stamps reveal, and marking entries for repair. Every save goes through
 * save_installed and every check reads back through load_installed or the raw file, so each case
 * covers both directions.
 */
#include "updater/installed.h"

#include <gtest/gtest.h>

#include <string>

#include "support/game_files.h"
#include "support/scratch.h"

namespace quarn {
namespace {

using test::fill_disk;
using test::GameFile;
using test::read_test_file;
using test::ScopedMount;
using test::TempFolder;
using test::write_test_file;

// Two well-formed hashes of 64 lower-case hex digits; the second differs from an all-'b' string in
// its last digit.
const std::string kHashA = std::string(64, 'a');
const std::string kHashB = std::string(63, 'b') + "c";

// The applying build differs in build text and sequence and has no prereq, so the written form
// shows an absent prereq. The stamps hold a negative time, -1500 ms before 1970, and a large one,
// so that signed values must survive the round trip.
Installed sample_record() {
    Manifest m{"0.4.2",
               7,
               "Game.exe",
               {{"Game.exe", 10, kHashA}, {"data/Main.pak", 20, kHashB}},
               Prereq{"Game.exe", kHashA}};
    Manifest next = m;
    next.build = "0.4.3";
    next.sequence = 8;
    next.prereq.reset();
    return Installed{m, next, {{"Game.exe", 10, -1500}, {"data/Main.pak", 20, 1700000000123}}};
}

TEST(InstalledTest, JoinsManifestPathsOntoTheFolder) {
    // Compared as filesystem paths, so the '/' separators in the expected values match the
    // system's own.
    EXPECT_EQ(join_manifest_path("/games/quarn", "data/maps/a.pak"),
              std::filesystem::path("/games/quarn/data/maps/a.pak"));
    EXPECT_EQ(installed_json_path("/games/quarn"),
              std::filesystem::path("/games/quarn/.launcher/installed.json"));
}

TEST(InstalledTest, WritesTheCompactFormAndReadsItBackFieldForField) {
    TempFolder tmp;
    const Installed record = sample_record();
    ASSERT_TRUE(save_installed(tmp.path(), record));
    // Pins the whole text: key order, no whitespace, and the prereq key written for the installed
    // manifest but left out entirely for applying.
    EXPECT_EQ(
        read_test_file(installed_json_path(tmp.path())),
        "{\"manifest\":{\"build\":\"0.4.2\",\"sequence\":7,\"exe\":\"Game.exe\",\"files\":["
        "{\"path\":\"Game.exe\",\"size\":10,\"sha256\":\"" +
            kHashA +
            "\"},"
            "{\"path\":\"data/Main.pak\",\"size\":20,\"sha256\":\"" +
            kHashB +
            "\"}],"
            "\"prereq\":{\"path\":\"Game.exe\",\"sha256\":\"" +
            kHashA +
            "\"}},"
            "\"applying\":{\"build\":\"0.4.3\",\"sequence\":8,\"exe\":\"Game.exe\",\"files\":["
            "{\"path\":\"Game.exe\",\"size\":10,\"sha256\":\"" +
            kHashA +
            "\"},"
            "{\"path\":\"data/Main.pak\",\"size\":20,\"sha256\":\"" +
            kHashB +
            "\"}]},"
            "\"files\":[{\"path\":\"Game.exe\",\"size\":10,\"modified_ms\":-1500},"
            "{\"path\":\"data/Main.pak\",\"size\":20,\"modified_ms\":1700000000123}]}");
    EXPECT_EQ(load_installed(tmp.path()), record);
    // After a successful save, the temporary ".new" record is gone.
    EXPECT_FALSE(std::filesystem::exists(installed_json_path(tmp.path()).string() + ".new"));

    const Installed empty;
    ASSERT_TRUE(save_installed(tmp.path(), empty));
    // The empty record writes both manifests as null and the stamps as an empty array.
    EXPECT_EQ(read_test_file(installed_json_path(tmp.path())),
              "{\"manifest\":null,\"applying\":null,\"files\":[]}");
    EXPECT_EQ(load_installed(tmp.path()), empty);
}

TEST(InstalledTest, ReadsOtherKeyOrdersWhitespaceAndTheArrayForm) {
    TempFolder tmp;
    const std::string manifest = "{\"files\":[[\"a.pak\",1,\"" + kHashA +
                                 "\"]],\"exe\":\"a.pak\",\"sequence\":3,\"build\":\"1.0.0\"}";
    const Manifest expected{"1.0.0", 3, "a.pak", {{"a.pak", 1, kHashA}}, std::nullopt};
    struct Case {
        std::string text;
        Installed record;
    };
    // First case: whitespace everywhere, an unknown key skipped with its nested value, a stamp
    // given as the array ["a.pak",1,-2], and applying left out. The next cases check that "{}"
    // gives the empty record, that the record may be an array of manifest and applying with the
    // stamps left off, and that the stamps may be objects with their keys in any order.
    const Case cases[] = {
        {" {\r\n\t\"files\" : [ [\"a.pak\", 1, -2] ] , \"unknown\": {\"x\": [1]},\n \"manifest\" "
         ": " +
             manifest + " }\n",
         Installed{expected, std::nullopt, {{"a.pak", 1, -2}}}},
        {"{}", Installed{}},
        {"{\"applying\":" + manifest + "}", Installed{std::nullopt, expected, {}}},
        {"[" + manifest + ",null]", Installed{expected, std::nullopt, {}}},
        {"[null," + manifest + ",[{\"modified_ms\":5,\"size\":2,\"path\":\"b\"}]]",
         Installed{std::nullopt, expected, {{"b", 2, 5}}}},
    };
    for (const auto& c : cases) {
        write_test_file(installed_json_path(tmp.path()), c.text);
        EXPECT_EQ(load_installed(tmp.path()), c.record) << c.text;
    }
}

TEST(InstalledTest, LoadsTheEmptyRecordFromAnythingItCannotBelieve) {
    TempFolder tmp;
    auto manifest_with = [](const std::string& path, const std::string& hash) {
        return "{\"build\":\"1.0.0\",\"sequence\":1,\"exe\":\"a\",\"files\":[{\"path\":\"" + path +
               "\",\"size\":1,\"sha256\":\"" + hash + "\"}]}";
    };
    const std::string good = manifest_with("data/a.pak", kHashA);
    const std::string upper_hash = std::string(63, 'a') + "A";
    // Refused, in order: empty text, trailing text, a second object, a leading byte order mark,
    // and a backslash in a path. Then paths into ".launcher" in any case, a path leaving the
    // folder, an upper-case hex digit, a 63-digit hash, and the same two faults inside applying.
    // Then a repeated key, null stamps, a stamp missing modified_ms, a negative size, a
    // one-element array, a four-element array, and a bare string.
    const std::string cases[] = {
        "",
        "{\"manifest\":" + good + "} x",
        "{\"manifest\":" + good + "}{}",
        "\xef\xbb\xbf{}",
        "{\"manifest\":" + manifest_with("data\\\\a.pak", kHashA) + "}",
        "{\"manifest\":" + manifest_with(".launcher/installed.json", kHashA) + "}",
        "{\"manifest\":" + manifest_with(".LAUNCHER/x", kHashA) + "}",
        "{\"manifest\":" + manifest_with("../outside", kHashA) + "}",
        "{\"manifest\":" + manifest_with("data/a.pak", upper_hash) + "}",
        "{\"manifest\":" + manifest_with("data/a.pak", std::string(63, 'a')) + "}",
        "{\"manifest\":" + good + ",\"applying\":" + manifest_with("/etc/passwd", kHashA) + "}",
        "{\"manifest\":" + good + ",\"applying\":" + manifest_with("a.pak", upper_hash) + "}",
        "{\"manifest\":" + good + ",\"manifest\":" + good + "}",
        "{\"files\":null}",
        "{\"files\":[{\"path\":\"a\",\"size\":1}]}",
        "{\"files\":[{\"path\":\"a\",\"size\":-1,\"modified_ms\":0}]}",
        "[" + good + "]",
        "[null,null,[],1]",
        "\"text\"",
    };
    for (const auto& text : cases) {
        write_test_file(installed_json_path(tmp.path()), text);
        EXPECT_EQ(load_installed(tmp.path()), Installed{}) << text;
    }
    // Besides bad content, a missing record and a folder in the record's place also load as empty.
    std::filesystem::remove(installed_json_path(tmp.path()));
    EXPECT_EQ(load_installed(tmp.path()), Installed{}) << "no file";
    std::filesystem::create_directory(installed_json_path(tmp.path()));
    EXPECT_EQ(load_installed(tmp.path()), Installed{}) << "a folder in the record's place";
}

TEST(InstalledTest, KeepsStampsOfFilesThatTheManifestDoesNotHave) {
    TempFolder tmp;
    Installed record = sample_record();
    // A stamp whose path no manifest entry has is still written and read back.
    record.files.push_back({"not/in/manifest.txt", 3, 9});
    ASSERT_TRUE(save_installed(tmp.path(), record));
    EXPECT_EQ(load_installed(tmp.path()), record);
}

TEST(InstalledTest, SavingCreatesAGameFolderThatDoesNotExistYet) {
    TempFolder tmp;
    const auto folder = tmp.path() / "new" / "game";
    ASSERT_TRUE(save_installed(folder, sample_record()));
    EXPECT_EQ(load_installed(folder), sample_record());
}

// Each failing save reports the step that failed and leaves the old record readable.
class SaveFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A 64 KiB tmpfs, so that the failures come from a real file system. Where mounting is not
        // permitted, every case is skipped.
        disk_ = ScopedMount::tmpfs(tmp_.path() / "disk", "size=64k");
        if (!disk_) GTEST_SKIP() << "mounting is not allowed here";
        folder_ = disk_->path() / "game";
        old_ = sample_record();
        ASSERT_TRUE(save_installed(folder_, old_));
    }
    Installed bigger() const {
        Installed r = old_;
        // 2000 stamps of about 50 bytes each come to roughly 100 KB, more than the whole 64 KiB
        // disk holds.
        for (int i = 0; i < 2000; ++i)
            r.files.push_back({"data/file" + std::to_string(i) + ".pak", 1, 2});
        return r;
    }

    TempFolder tmp_;
    std::unique_ptr<ScopedMount> disk_;
    std::filesystem::path folder_;
    Installed old_;
};

TEST_F(SaveFailureTest, AFullDiskIsDiskFullAndTheOldRecordSurvives) {
    auto r = save_installed(folder_, bigger());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), InstallError::disk_full());
    EXPECT_EQ(load_installed(folder_), old_);
}

TEST_F(SaveFailureTest, AReadOnlyDiskFailsNamingTheStep) {
    ASSERT_TRUE(disk_->make_read_only());
    auto r = save_installed(folder_, bigger());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              InstallError::failed("installed.json: Read-only file system (os error 30)"));
    // A new folder on the read-only disk fails earlier, while creating ".launcher", so its error
    // names that step instead.
    auto elsewhere = save_installed(disk_->path() / "other", old_);
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error(),
              InstallError::failed(".launcher: Read-only file system (os error 30)"));
    EXPECT_EQ(load_installed(folder_), old_);
}

TEST_F(SaveFailureTest, ARecordHeldByAnotherProgramIsInUse) {
    // A file mounted over installed.json cannot be replaced, as a file that another program
    // holds open cannot be on Windows.
    write_test_file(tmp_.path() / "other-record", "{}");
    auto held = ScopedMount::bind(tmp_.path() / "other-record", installed_json_path(folder_));
    ASSERT_TRUE(held);
    Installed next = old_;
    // Changing the record makes sure a save really has to replace the file.
    next.applying.reset();
    auto r = save_installed(folder_, next);
    ASSERT_FALSE(r);
    // Replacing the mounted record fails with an error that install_error_from_io classes as
    // fileInUse, named "installed.json".
    EXPECT_EQ(r.error(), InstallError::file_in_use("installed.json"));
    held.reset();
    EXPECT_EQ(load_installed(folder_), old_);
}

// A marking whose save fails says so, with the save's failure, and leaves the record unmarked:
// the damaged file is not taken for one that the next update fetches.
TEST_F(SaveFailureTest, MarkingForRepairOnAFullDiskIsDiskFullAndMarksNothing) {
    // Fills the remaining space, so that even the small sample record cannot be rewritten.
    fill_disk(disk_->path() / "filler");
    auto r = mark_for_repair(folder_, {"data/main.pak"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), InstallError::disk_full());
    std::filesystem::remove(disk_->path() / "filler");
    EXPECT_EQ(load_installed(folder_), old_);
    // "data/main.pak" matches the entry "data/Main.pak" only after lower-casing, so entry 1 is the
    // one marked.
    ASSERT_TRUE(mark_for_repair(folder_, {"data/main.pak"})) << "with room again";
    EXPECT_EQ(load_installed(folder_).manifest->files[1].sha256, kRepairHash);
}

TEST(InstalledTest, StampsRegularFilesOnlyAndFindsChangesBySizeAndTime) {
    TempFolder tmp;
    test::write_game(tmp.path(),
                     {{"Game.exe", "MZ"}, {"data/a.pak", "aaaa"}, {"data/b.pak", "bb"}});
    std::filesystem::remove(tmp.path() / "data" / "b.pak");
    // b.pak becomes a folder, so it cannot be stamped as a regular file.
    std::filesystem::create_directory(tmp.path() / "data" / "b.pak");
    // The times are set in seconds and stamped in milliseconds: 1000 s becomes 1000000 ms.
    test::set_modified_time(tmp.path() / "Game.exe", 1000);
    test::set_modified_time(tmp.path() / "data" / "a.pak", 2000);

    const std::vector<FileEntry> entries = {{"Game.exe", 2, kHashA},
                                            {"data/a.pak", 4, kHashA},
                                            {"data/b.pak", 2, kHashA},
                                            {"missing.pak", 1, kHashA}};
    // Only two of the four entries have stamps: the folder and the missing file are left out, and
    // the order of the entries is kept.
    const auto stamps = stamp_files(tmp.path(), entries);
    EXPECT_EQ(stamps,
              (std::vector<FileStamp>{{"Game.exe", 2, 1000000}, {"data/a.pak", 4, 2000000}}));
    EXPECT_EQ(file_stamp(tmp.path(), "data/b.pak"), std::nullopt) << "a folder has no stamp";

    const StampLookup recorded = stamp_lookup(stamps);
    EXPECT_FALSE(stamp_changed(tmp.path(), recorded, "Game.exe"));
    EXPECT_FALSE(stamp_changed(tmp.path(), recorded, "data/a.pak"));
    EXPECT_TRUE(stamp_changed(tmp.path(), recorded, "data/b.pak")) << "a folder where the file was";
    EXPECT_TRUE(stamp_changed(tmp.path(), recorded, "missing.pak"));

    // A second file of the same size and time, but under a path with different case, so no
    // recorded stamp has its key.
    write_test_file(tmp.path() / "GAME.EXE", "MZ");
    test::set_modified_time(tmp.path() / "GAME.EXE", 1000);
    EXPECT_TRUE(stamp_changed(tmp.path(), recorded, "GAME.EXE"))
        << "recorded paths match byte for byte";

    // One second later is enough to count as a change.
    test::set_modified_time(tmp.path() / "Game.exe", 1001);
    EXPECT_TRUE(stamp_changed(tmp.path(), recorded, "Game.exe"));
    // The same 4 bytes in length with different content, restored to the same time.
    write_test_file(tmp.path() / "data" / "a.pak", "aaa!");
    test::set_modified_time(tmp.path() / "data" / "a.pak", 2000);
    EXPECT_FALSE(stamp_changed(tmp.path(), recorded, "data/a.pak"))
        << "same size and time: content is not read";
    // Five bytes instead of four: the size alone shows the change.
    write_test_file(tmp.path() / "data" / "a.pak", "aaaaa");
    test::set_modified_time(tmp.path() / "data" / "a.pak", 2000);
    EXPECT_TRUE(stamp_changed(tmp.path(), recorded, "data/a.pak"));
}

TEST(InstalledTest, MarksEntriesForRepairByTheirLowerCasedPaths) {
    TempFolder tmp;
    Installed record = sample_record();
    // A non-ASCII path, whose lower-case mapping is the case under test.
    record.manifest->files.push_back(
        {"\xc3\x84rger/\xc4\xb0"
         "con.pak",
         1, kHashB});  // "Ärger/İcon.pak"
    ASSERT_TRUE(save_installed(tmp.path(), record));

    // The second path is expected to map to the same lower-case text as the added entry, so that
    // entry is marked. "not/installed" matches nothing and is ignored.
    ASSERT_TRUE(mark_for_repair(tmp.path(), {"DATA/Main.pak",
                                             "\xc3\xa4rger/i\xcc\x87"
                                             "con.PAK",
                                             "not/installed"}));
    Installed expected = record;
    expected.manifest->files[1].sha256 = std::string(kRepairHash);
    expected.manifest->files[2].sha256 = std::string(kRepairHash);
    EXPECT_EQ(load_installed(tmp.path()), expected) << "applying and the stamps stay as they were";

    // An empty list marks nothing but still rewrites the record, which stays the same.
    ASSERT_TRUE(mark_for_repair(tmp.path(), {}));
    EXPECT_EQ(load_installed(tmp.path()), expected);
}

TEST(InstalledTest, MarkingWithNothingInstalledWritesNothing) {
    TempFolder tmp;
    // With no installed record, the game folder is not even created.
    EXPECT_TRUE(mark_for_repair(tmp.path() / "game", {"a.pak"}));
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "game"));
    Installed applying_only;
    // Only applying is set and there is no installed manifest, so marking must leave the file byte
    // for byte as it was.
    applying_only.applying = sample_record().manifest;
    ASSERT_TRUE(save_installed(tmp.path(), applying_only));
    const std::string before = read_test_file(installed_json_path(tmp.path()));
    EXPECT_TRUE(mark_for_repair(tmp.path(), {"Game.exe"}));
    EXPECT_EQ(read_test_file(installed_json_path(tmp.path())), before);
}

}  // namespace
}  // namespace quarn
