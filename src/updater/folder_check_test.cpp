/*
 * Tests check_game_folder, nearest_existing_ancestor and uninstall_game against real folders under
 * a TempFolder. The folder-check fixture writes a program file into tmp/launcher and passes it
 * explicitly, so the insideLauncher outcome does not depend on where the test binary runs. Most
 * folder tests also compare list_tree before and after, to show that a check leaves the disk as it
 * found it. Tests that need a tiny, read-only or busy file system use ScopedMount and skip when
 * mounting is not permitted.
 */
#include "updater/folder_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs.h"
#include "support/game_files.h"
#include "support/scratch.h"

namespace quarn {
namespace {

using test::GameFile;
using test::list_tree;
using test::ScopedMount;
using test::TempFolder;
using test::write_test_file;

// A default FolderCheck is kind fit with needed and free both zero, so comparing a result with it
// also checks that the two numbers stay zero on success.
constexpr FolderCheck kFit{};

class FolderCheckTest : public ::testing::Test {
protected:
    // launcher_ must exist because inside_launcher compares the checked folder with the canonical
    // form of the program's parent folder.
    void SetUp() override {
        std::filesystem::create_directories(launcher_);
        write_test_file(program_, "launcher");
    }
    // needed defaults to zero, so only the path, the launcher test and writability matter unless a
    // test asks for bytes.
    FolderCheck check(const std::filesystem::path& folder, std::uint64_t needed = 0) {
        return check_game_folder(folder, needed, program_);
    }

    TempFolder tmp_;
    // Members are initialised in declaration order, so tmp_ already exists when launcher_ and
    // program_ are built from its path.
    std::filesystem::path launcher_ = tmp_.path() / "launcher";
    std::filesystem::path program_ = launcher_ / "quarn-launcher";
};

// is_absolute_path is the first test in check_game_folder, so nothing is created in the current
// directory: neither the write-test file nor "Games".
TEST_F(FolderCheckTest, RefusesAPathThatIsNotFull) {
    for (const char* p : {"Games", "./Games", "Games/Quarn", ""}) {
        EXPECT_EQ(check(p), FolderCheck{FolderCheckKind::notAbsolute}) << p;
        EXPECT_FALSE(
            std::filesystem::exists(std::filesystem::current_path() / ".quarn-write-test"));
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "Games"));
}

TEST_F(FolderCheckTest, RefusesTheLauncherFolderAndEverythingBelowIt) {
    std::filesystem::create_directories(launcher_ / "sub");
    std::filesystem::create_directories(tmp_.path() / "elsewhere");
    std::filesystem::create_directory_symlink(launcher_, tmp_.path() / "link-to-launcher");
    // Traced for the "elsewhere/missing/../../launcher/games" case: the nearest existing ancestor
    // is tmp/elsewhere, because the walk cannot pass through "missing". Its canonical form gets
    // "missing", "..", "..", "launcher" and "games" joined on, and lexical normalisation turns
    // that into tmp/launcher/games, which lies below launcher_. The link case resolves through
    // canonical_path in the same way.
    const std::filesystem::path inside[] = {
        launcher_,
        launcher_ / "",
        launcher_ / "sub",
        launcher_ / "not" / "there" / "yet",
        tmp_.path() / "link-to-launcher" / "games",
        tmp_.path() / "elsewhere" / "missing" / ".." / ".." / "launcher" / "games",
        tmp_.path() / "elsewhere" / ".." / "launcher",
    };
    for (const auto& p : inside) {
        EXPECT_EQ(check(p), FolderCheck{FolderCheckKind::insideLauncher}) << p;
    }
    // insideLauncher is returned before create_folders runs, so "not/there/yet" is never made.
    EXPECT_EQ(list_tree(launcher_), (std::vector<std::string>{"quarn-launcher", "sub/"}))
        << "nothing was created";

    // lies_within compares whole components, so "launcher-games" is not inside "launcher" even
    // though its text starts with it.
    EXPECT_EQ(check(tmp_.path() / "launcher-games"), kFit)
        << "a sibling that merely shares the name's start";
    EXPECT_EQ(check(tmp_.path() / "elsewhere"), kFit);
    EXPECT_EQ(check_game_folder(launcher_, 0, std::nullopt), kFit)
        << "an unknown launcher folder passes";
    // "relative-program" has no parent path, so inside_launcher returns false and the launcher
    // test passes.
    EXPECT_EQ(check_game_folder(launcher_, 0, std::filesystem::path("relative-program")), kFit);
}

TEST_F(FolderCheckTest, CreatesMissingFoldersForTheTestAndRemovesThemAgain) {
    // highest_missing is tmp/A here, so the cleanup loop removes C, B and A in that order. The
    // trailing-separator spelling that follows does the same.
    EXPECT_EQ(check(tmp_.path() / "A" / "B" / "C"), kFit);
    EXPECT_EQ(check(tmp_.path() / "A" / "B" / "C" / ""), kFit);
    EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "A"));

    std::filesystem::create_directories(tmp_.path() / "empty");
    // Nothing is missing here, so highest_missing stays empty and only the probe file is removed.
    EXPECT_EQ(check(tmp_.path() / "empty"), kFit);
    EXPECT_EQ(list_tree(tmp_.path() / "empty"), std::vector<std::string>{})
        << "an existing folder stays, without a test file";

    write_test_file(tmp_.path() / "game" / "Game.exe", "MZ");
    // Only "new" is missing, so the cleanup stops at it and leaves game/ with its file in place.
    EXPECT_EQ(check(tmp_.path() / "game" / "new"), kFit);
    EXPECT_EQ(list_tree(tmp_.path() / "game"), std::vector<std::string>{"Game.exe"});
}

TEST_F(FolderCheckTest, AFolderThatExistedBeforeTheCheckStaysHoweverThePathIsSpelled) {
    const auto x = tmp_.path() / "x";
    std::filesystem::create_directories(x / "E");
    std::filesystem::create_directory_symlink(x / "E", x / "link");
    // In each spelling the folder is resolved before highest_missing is computed, so the existing
    // x/E is never counted as made by the check. For example, x/new/../E/new2 becomes x/E/new2,
    // and x/link/new/../new2 becomes canonical(x/link)/new2, which is x/E/new2.
    const std::filesystem::path spellings[] = {
        x / "new" / ".." / "E" / "new2",  // through a folder that does not exist
        x / "new" / "a" / ".." / ".." / "E" / "new2" / "",
        x / "new" / ".." / "E",
        x / "E" / "." / "new2",
        x / "E" / "new2" / "..",
        x / "link" / "new" / ".." / "new2",
    };
    for (const auto& p : spellings) {
        EXPECT_EQ(check(p), kFit) << p;
        EXPECT_EQ(list_tree(x), (std::vector<std::string>{"E/", "link"})) << p;
    }
}

TEST_F(FolderCheckTest, AFolderOnAReadOnlyDiskIsNotWritableWhateverItsSpace) {
    // The mount is made read-only after "existing" is created, so that folder is present while
    // every write fails.
    auto disk = ScopedMount::tmpfs(tmp_.path() / "disk", "size=64k");
    if (!disk) GTEST_SKIP() << "mounting is not allowed here";
    std::filesystem::create_directory(disk->path() / "existing");
    ASSERT_TRUE(disk->make_read_only());
    for (const auto& p :
         {disk->path(), disk->path() / "existing", disk->path() / "new" / "deeper"}) {
        EXPECT_EQ(check(p), FolderCheck{FolderCheckKind::notWritable}) << p;
        // notWritable is decided before the space comparison, so asking for 1 << 40 bytes still
        // reports notWritable.
        EXPECT_EQ(check(p, 1ull << 40), FolderCheck{FolderCheckKind::notWritable})
            << "not writable wins: " << p;
    }
    EXPECT_EQ(list_tree(disk->path()), std::vector<std::string>{"existing/"});
}

TEST_F(FolderCheckTest, FoldersCreatedBeforeAFailedWriteAreRemovedAgain) {
    // Room for the root and three folders, and not one file more.
    auto disk = ScopedMount::tmpfs(tmp_.path() / "disk", "size=64k,nr_inodes=4");
    if (!disk) GTEST_SKIP() << "mounting is not allowed here";
    EXPECT_EQ(check(disk->path() / "A" / "B" / "C"), FolderCheck{FolderCheckKind::notWritable});
    EXPECT_EQ(list_tree(disk->path()), std::vector<std::string>{});
    // Creating the same three folders again works, which shows the failure came from the file
    // rather than from the folders.
    ASSERT_TRUE(create_folders(disk->path() / "A" / "B" / "C")) << "the disk did allow the folders";
}

TEST_F(FolderCheckTest, ComparesTheNeededBytesWithTheFreeSpaceForThisUser) {
    auto disk = ScopedMount::tmpfs(tmp_.path() / "disk", "size=1m");
    if (!disk) GTEST_SKIP() << "mounting is not allowed here";
    const auto free = free_space_for_user(disk->path());
    ASSERT_TRUE(free);
    // 1u << 20 is 1048576, the full size of an empty 1m tmpfs for this user.
    ASSERT_EQ(*free, 1u << 20);
    for (const auto& p : {disk->path(), disk->path() / "new" / "game"}) {
        // The comparison is *free < needed, so free + 1 fails and carries both numbers, while
        // exactly free passes. For "new/game" the space is read from the nearest existing folder,
        // which lies on the same disk.
        EXPECT_EQ(check(p, *free + 1),
                  (FolderCheck{FolderCheckKind::notEnoughSpace, *free + 1, *free}))
            << p;
        EXPECT_EQ(check(p, *free), kFit) << p;
        EXPECT_EQ(check(p, 0), kFit) << p;
    }
    EXPECT_EQ(list_tree(disk->path()), std::vector<std::string>{});
}

TEST_F(FolderCheckTest, AWriteTestNameTakenByAFolderIsNotWritableAndLeftAlone) {
    std::filesystem::create_directories(tmp_.path() / "game" / kWriteTestName);
    // A folder at the probe's name makes the write fail, and the removal of the probe leaves that
    // folder in place.
    EXPECT_EQ(check(tmp_.path() / "game"), FolderCheck{FolderCheckKind::notWritable});
    EXPECT_TRUE(std::filesystem::is_directory(tmp_.path() / "game" / kWriteTestName));
}

TEST(NearestExistingAncestorTest, WalksUpToAFolderThatExists) {
    TempFolder tmp;
    write_test_file(tmp.path() / "dir" / "file", "x");
    std::filesystem::create_directory_symlink(tmp.path() / "dir", tmp.path() / "link");
    EXPECT_EQ(nearest_existing_ancestor(tmp.path() / "dir"), tmp.path() / "dir");
    // Missing names are walked up one parent at a time until file_info reports a folder.
    EXPECT_EQ(nearest_existing_ancestor(tmp.path() / "dir" / "a" / "b"), tmp.path() / "dir");
    EXPECT_EQ(nearest_existing_ancestor(tmp.path() / "dir" / "file"), tmp.path() / "dir")
        << "a file is no folder";
    // The link is returned as spelled; it is followed only to find that it names a folder.
    EXPECT_EQ(nearest_existing_ancestor(tmp.path() / "link" / "a"), tmp.path() / "link")
        << "links are followed";
    EXPECT_EQ(nearest_existing_ancestor("/"), std::filesystem::path("/"));
    // The walk reaches "no", whose parent is the empty path. That empty path is no folder and has
    // no relative path, so the result is nullopt.
    EXPECT_EQ(nearest_existing_ancestor("no/such/relative/folder"), std::nullopt);
}

class UninstallTest : public ::testing::Test {
protected:
    // The record gets an applying manifest only when applying files are given. A partial file is
    // left under .launcher/staging so that every test also covers removing the launcher's own
    // folder.
    void install(const std::vector<GameFile>& files, const std::vector<GameFile>& applying = {}) {
        test::write_game(folder_, files);
        test::write_game(folder_, applying);
        Installed record{test::make_manifest("1.0.0", 1, files), std::nullopt, {}};
        if (!applying.empty()) record.applying = test::make_manifest("1.0.1", 2, applying);
        ASSERT_TRUE(save_installed(folder_, record));
        write_test_file(folder_ / ".launcher" / "staging" / "abc.part", "partial");
    }

    TempFolder tmp_;
    std::filesystem::path folder_ = tmp_.path() / "game";
    const std::vector<GameFile> game_ = {
        {"Game.exe", "MZ"}, {"data/maps/a.pak", "a"}, {"data/b.pak", "b"}};
};

TEST_F(UninstallTest, RemovesTheGameAndItsFolderWhenNothingElseIsThere) {
    // The applying build's data/new/c.pak is also named by the record, so it goes too. After it,
    // its emptied folders, .launcher and finally the game folder are removed.
    install(game_, {{"data/new/c.pak", "c"}});
    ASSERT_TRUE(uninstall_game(folder_, load_installed(folder_)));
    EXPECT_FALSE(std::filesystem::exists(folder_));
}

TEST_F(UninstallTest, KeepsFilesThatNoManifestNamesAndTheFolderHoldingThem) {
    install(game_);
    write_test_file(folder_ / "data" / "screenshot.png", "mine");
    ASSERT_TRUE(uninstall_game(folder_, load_installed(folder_)));
    // data/maps is emptied and removed, while data/ still holds the unnamed screenshot and so
    // stays, which keeps the game folder as well.
    EXPECT_EQ(list_tree(folder_), (std::vector<std::string>{"data/", "data/screenshot.png"}));
}

TEST_F(UninstallTest, StopsAtTheFirstFileThatIsHeldAndKeepsTheRecord) {
    install(game_);
    write_test_file(tmp_.path() / "other", "other");
    // The bind mount over a.pak makes its removal fail. Game.exe, listed before it, is already
    // gone; b.pak, listed after it, is still in place.
    auto held = ScopedMount::bind(tmp_.path() / "other", folder_ / "data" / "maps" / "a.pak");
    if (!held) GTEST_SKIP() << "mounting is not allowed here";
    const Installed record = load_installed(folder_);
    auto r = uninstall_game(folder_, record);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), InstallError::file_in_use("data/maps/a.pak"));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "Game.exe"));
    EXPECT_TRUE(std::filesystem::exists(folder_ / "data" / "b.pak"))
        << "nothing after the failure is touched";
    // .launcher is only removed after every game file, so a failure leaves the saved record
    // unchanged.
    EXPECT_EQ(load_installed(folder_), record);
}

TEST_F(UninstallTest, WithNothingInstalledRemovesOnlyTheLaunchersFolder) {
    write_test_file(folder_ / ".launcher" / "staging" / "x.part", "x");
    write_test_file(folder_ / "Game.exe", "not ours to remove");
    // Installed{} has no manifest, so only .launcher goes, and Game.exe keeps the game folder
    // alive.
    ASSERT_TRUE(uninstall_game(folder_, Installed{}));
    EXPECT_EQ(list_tree(folder_), std::vector<std::string>{"Game.exe"});

    std::filesystem::remove(folder_ / "Game.exe");
    // Even with an unreadable installed.json, the loaded record lets uninstall remove .launcher
    // and then the folder, which is empty by then.
    write_test_file(folder_ / ".launcher" / "installed.json", "garbage");
    ASSERT_TRUE(uninstall_game(folder_, load_installed(folder_)));
    EXPECT_FALSE(std::filesystem::exists(folder_));
}

TEST_F(UninstallTest, ALauncherFolderThatCannotBeRemovedFails) {
    install(game_);
    // A mount at staging makes remove_tree_in fail. install_error_from_io maps that failure to an
    // error naming ".launcher", after the game files were already removed.
    auto held = ScopedMount::tmpfs(folder_ / ".launcher" / "staging", "size=64k");
    if (!held) GTEST_SKIP() << "mounting is not allowed here";
    auto r = uninstall_game(folder_, load_installed(folder_));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), InstallError::file_in_use(".launcher"));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "Game.exe"));
}

}  // namespace
}  // namespace quarn
