/*
 * Drives save_settings against real files in a temporary folder. It checks that a save creates the
 * folder, writes exactly write_settings_json's text and leaves no "settings.json.new" behind. It
 * also covers four failures: a record that cannot be written as text, a full disk, links at either
 * file name and a rename that fails. Every test compares file contents byte for byte with text_of,
 * and reloads the file where that matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/settings/settings.h"
#include "support/environment.h"
#include "support/scratch.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::read_test_file;
using test::ScopedEnvironment;
using test::ScopedMount;
using test::TempFolder;
using test::write_test_file;

// A record with every field the file shows set to a known value, varying only the game folder and
// closeOnPlay between saves.
Settings record(const std::string& game_folder, bool close_on_play) {
    Settings s;
    s.gameFolder = game_folder;
    s.closeOnPlay = close_on_play;
    s.lastOnlineMs = 1700000000000;
    s.config = Config{"https://api.quarn.example/", "play.quarn.example:7777"};
    return s;
}

std::string text_of(const Settings& s) {
    auto text = write_settings_json(s);
    // The placeholder never matches a real file, so a record that fails to write makes the
    // comparison fail visibly.
    return text ? *text : "<not written>";
}

class SaveSettingsTest : public ::testing::Test {
protected:
    // The data-home variable is set for the life of each test, before the other members.
    ScopedEnvironment xdg_{"XDG_DATA_HOME", "/home/ana/.local/share"};
    TempFolder tmp_;
    // Members are initialized in declaration order, so tmp_ exists before these paths are built
    // from it.
    fs::path folder_ = tmp_.path() / "data" / "Quarn Launcher";
    fs::path path_ = folder_ / "settings.json";
    fs::path temporary_ = folder_ / "settings.json.new";
};

TEST_F(SaveSettingsTest, CreatesTheFolderWritesTheTextAndLeavesNoTemporaryFile) {
    const Settings first = record("/games/Quarn", false);
    save_settings(path_, first);
    EXPECT_EQ(read_test_file(path_), text_of(first));
    // symlink_status also counts a dangling link at the temporary name as present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary_)));
    EXPECT_TRUE(settings_equal(load_settings(path_), first));

    const Settings second = record("/games/Elsewhere", true);
    save_settings(path_, second);
    EXPECT_EQ(read_test_file(path_), text_of(second));
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary_)));
}

TEST_F(SaveSettingsTest, AGameFolderThatIsNotUnicodeChangesNothingOnDisk) {
    // Bytes that are not valid UTF-8 in the folder name make path_unicode_text fail.
    const Settings bad = record("/games/\xFF\xFE/Quarn", false);
    const auto text = write_settings_json(bad);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), SettingsWriteError::gameFolderNotUnicode);

    write_test_file(path_, "the old settings");
    write_test_file(temporary_, "a left-over temporary file");
    // The write fails before any file is touched, so both the old record and a stale temporary
    // file keep their bytes.
    save_settings(path_, bad);
    EXPECT_EQ(read_test_file(path_), "the old settings");
    EXPECT_EQ(read_test_file(temporary_), "a left-over temporary file");
}

TEST_F(SaveSettingsTest, AFullDiskLeavesTheOldFileAsItWas) {
    // A 64 KiB tmpfs gives a real out-of-space failure; the test is skipped where mounting is
    // refused.
    auto disk = ScopedMount::tmpfs(tmp_.path() / "disk", "size=64k");
    if (!disk) GTEST_SKIP() << "mounting is not allowed here";
    const fs::path path = disk->path() / "Quarn Launcher" / "settings.json";
    const Settings old = record("/games/Quarn", false);
    save_settings(path, old);
    ASSERT_EQ(read_test_file(path), text_of(old));

    // The news that no longer fit on the disk.
    Settings bigger = old;
    // 40 posts of 8000-byte bodies come to over 300 KB, far past the disk's 64 KiB, so the write
    // of the temporary file fails.
    for (int i = 0; i < 40; ++i) {
        bigger.cachedNews.push_back(
            Post{std::to_string(i), "Title", std::string(8000, 'b'), std::nullopt, "", {}});
    }
    save_settings(path, bigger);
    EXPECT_EQ(read_test_file(path), text_of(old));
    // Reloading must still give the old record, not defaults.
    EXPECT_TRUE(settings_equal(load_settings(path), old));
}

TEST_F(SaveSettingsTest, ALinkAtEitherNameIsReplacedAndItsTargetNeverWritten) {
    const fs::path outside = tmp_.path() / "outside" / "precious.json";
    // Each name in turn is a link to a file outside the data folder.
    for (const fs::path& link : {temporary_, path_}) {
        SCOPED_TRACE(link.filename().string());
        write_test_file(outside, "precious");
        // The folder is rebuilt each round so the previous save does not affect the next.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        fs::create_symlink(outside, link);

        const Settings s = record("/games/Quarn", false);
        save_settings(path_, s);
        EXPECT_EQ(read_test_file(outside), "precious");
        // After the save the settings name holds a regular file rather than the link, and the
        // outside file is unchanged.
        EXPECT_EQ(fs::symlink_status(path_).type(), fs::file_type::regular);
        EXPECT_EQ(read_test_file(path_), text_of(s));
        EXPECT_FALSE(fs::exists(fs::symlink_status(temporary_)));
    }
}

TEST_F(SaveSettingsTest, ASaveAfterAFailedRenameReplacesTheLeftOverAndRenamesIt) {
    // A folder in the settings file's place makes the rename fail.
    write_test_file(path_ / "blocker", "");
    const Settings first = record("/games/Quarn", false);
    save_settings(path_, first);
    EXPECT_EQ(read_test_file(temporary_), text_of(first));
    EXPECT_TRUE(fs::is_directory(path_));

    fs::remove_all(path_);
    const Settings second = record("/games/Other", true);
    // The next save must overwrite the left-over temporary file and then complete the rename.
    save_settings(path_, second);
    EXPECT_EQ(read_test_file(path_), text_of(second));
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary_)));
}

}  // namespace
}  // namespace quarn
