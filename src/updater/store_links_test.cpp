// Links and folders where the installation store keeps files of its own: in the game folder, its
// ".launcher", the staging folder and a move's target. Whatever stands there, no job writes,
// truncates or removes anything outside those folders (the outside tree is compared, content
// and metadata, before and after), and each job ends in a sound state.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/sha256.h"
#include "support/game_files.h"
#include "support/scratch.h"
#include "updater/apply.h"
#include "updater/file_jobs.h"
#include "updater/folder_check.h"
#include "updater/installed.h"

namespace quarn {
namespace {

using test::GameFile;
using test::list_tree;
using test::read_test_file;
using test::snapshot_tree;
using test::TempFolder;
using test::write_test_file;

// These are the things that place can put at a name. Only the staged-name and record tests also
// try a plain folder.
enum class Shape { symlinkToFile, hardLinkToFile, symlinkToFolder, danglingSymlink, folder };

// These are the link shapes that most tests loop over. Shape::folder is left out here.
const Shape kLinks[] = {Shape::symlinkToFile, Shape::hardLinkToFile, Shape::symlinkToFolder,
                        Shape::danglingSymlink};

// Gives the text for SCOPED_TRACE, so a failing iteration names the shape it ran with. "?" comes
// only from a value outside the enumeration.
const char* name_of(Shape shape) {
    switch (shape) {
        case Shape::symlinkToFile:
            return "a symlink to a file elsewhere";
        case Shape::hardLinkToFile:
            return "a hard link to a file elsewhere";
        case Shape::symlinkToFolder:
            return "a symlink to a folder elsewhere";
        case Shape::danglingSymlink:
            return "a symlink to nothing";
        case Shape::folder:
            return "a folder";
    }
    return "?";
}

class StoreLinksTest : public ::testing::Test {
protected:
    // outside_ holds the player's files that the links point at. The snapshot taken here is what
    // TearDown and the checks inside each iteration compare against.
    void SetUp() override {
        write_test_file(outside_ / "file", "the player's own file");
        write_test_file(outside_ / "dir" / "a.pak", "the player's a.pak");
        write_test_file(outside_ / "dir" / "sub" / "deep.pak", "the player's deep.pak");
        before_ = snapshot_tree(outside_);
    }
    // Runs after every test, so a test that writes through a link fails even when its own checks
    // pass. A test that adds to outside_ on purpose must retake before_ first.
    void TearDown() override { EXPECT_EQ(snapshot_tree(outside_), before_) << "outside changed"; }

    // Whatever was at `at` is removed first, so one loop can place a different shape at the same
    // name. The parent folders are created so the name can sit under a folder that does not exist
    // yet.
    void place(Shape shape, const std::filesystem::path& at) {
        std::filesystem::create_directories(at.parent_path());
        std::filesystem::remove_all(at);
        switch (shape) {
            case Shape::symlinkToFile:
                return std::filesystem::create_symlink(outside_ / "file", at);
            case Shape::hardLinkToFile:
                // A hard link shares outside/file's content, so any write into it would change the
                // player's file.
                return std::filesystem::create_hard_link(outside_ / "file", at);
            case Shape::symlinkToFolder:
                return std::filesystem::create_directory_symlink(outside_ / "dir", at);
            case Shape::danglingSymlink:
                // outside/nothing is never created, so this link dangles.
                return std::filesystem::create_symlink(outside_ / "nothing", at);
            case Shape::folder:
                // Writing a file inside `at` creates `at` as a folder along the way.
                write_test_file(at / "inside", "x");
                return;
        }
    }

    // Installs the files as build 1, the way an apply leaves them.
    Manifest install(const std::vector<GameFile>& files) {
        test::write_game(folder_, files);
        Manifest m = test::make_manifest("1.0.0", 1, files);
        EXPECT_TRUE(
            save_installed(folder_, Installed{m, std::nullopt, stamp_files(folder_, m.files)}));
        return m;
    }

    // Each game file must read back with its content and be a regular file, not a link left in
    // place. The record must hold the manifest, nothing still applying, one entry per manifest
    // file, and be a regular file itself.
    void expect_installed(const Manifest& m, const std::vector<GameFile>& files) {
        for (const GameFile& f : files) {
            EXPECT_EQ(read_test_file(folder_ / f.path), f.content) << f.path;
            EXPECT_EQ(link_info(folder_ / f.path)->kind, FileKind::regular) << f.path;
        }
        const Installed record = load_installed(folder_);
        EXPECT_EQ(record.manifest, m);
        EXPECT_EQ(record.applying, std::nullopt);
        EXPECT_EQ(record.files.size(), m.files.size());
        EXPECT_EQ(link_info(installed_json_path(folder_))->kind, FileKind::regular);
    }

    TempFolder tmp_;
    std::filesystem::path folder_ = tmp_.path() / "game";
    std::filesystem::path outside_ = tmp_.path() / "outside";
    std::vector<std::string> before_;
};

TEST_F(StoreLinksTest, TheApplyReplacesGameFilesThatAreLinksAndNeverWritesThroughThem) {
    for (Shape shape : kLinks) {
        SCOPED_TRACE(name_of(shape));
        // Each shape starts from an empty game folder, so no link or staging left by the last
        // iteration carries over.
        std::filesystem::remove_all(folder_);
        install({{"Game.exe", "v1"}, {"a.pak", "old a"}, {"b.pak", "old b"}});
        place(shape, folder_ / "a.pak");
        place(shape, folder_ / "b.pak");
        // Two entries with one hash: a.pak gets a copy of the staged file, b.pak the file itself.
        const std::vector<GameFile> next = {
            {"Game.exe", "v1"}, {"a.pak", "shared new"}, {"b.pak", "shared new"}};
        // Only one staged file serves both entries with the shared content. The apply must produce
        // both a.pak and b.pak from it.
        test::stage(folder_, {next[1]});
        const Manifest m = test::make_manifest("1.0.1", 2, next);
        ASSERT_TRUE(install_from_staging(folder_, m));
        expect_installed(m, next);
        // The exact tree shows that the links were replaced, the staging folder is gone, and
        // nothing else was added.
        EXPECT_EQ(list_tree(folder_),
                  (std::vector<std::string>{".launcher/", ".launcher/installed.json", "Game.exe",
                                            "a.pak", "b.pak"}));
        EXPECT_EQ(snapshot_tree(outside_), before_);
    }
}

TEST_F(StoreLinksTest, ALinkToAFolderWhereAGameFolderBelongsIsReplacedNotWrittenThrough) {
    // data/a.pak would be outside/dir/a.pak through the link.
    install({{"Game.exe", "v1"}, {"data/a.pak", "old a"}, {"data/sub/deep.pak", "old deep"}});
    // The whole data folder becomes a link to outside/dir, which holds the player's a.pak and
    // sub/deep.pak.
    place(Shape::symlinkToFolder, folder_ / "data");
    const std::vector<GameFile> next = {
        {"Game.exe", "v1"}, {"data/a.pak", "new a"}, {"data/sub/deep.pak", "new deep"}};
    test::stage(folder_, {next[1], next[2]});
    const Manifest m = test::make_manifest("1.0.1", 2, next);
    ASSERT_TRUE(install_from_staging(folder_, m));
    expect_installed(m, next);
    // data is a real folder again, so the new files landed in the game and not in outside/dir.
    EXPECT_EQ(link_info(folder_ / "data")->kind, FileKind::folder);
}

TEST_F(StoreLinksTest, UninstallRemovesLinksAsThemselvesAndNeverDeletesThroughThem) {
    install({{"Game.exe", "v1"}, {"a.pak", "a"}, {"data/a.pak", "a"}, {"data/sub/deep.pak", "d"}});
    place(Shape::symlinkToFile, folder_ / "a.pak");
    place(Shape::hardLinkToFile, folder_ / "Game.exe");
    place(Shape::symlinkToFolder, folder_ / "data");  // data/a.pak is outside/dir/a.pak through it
    place(Shape::symlinkToFolder, folder_ / ".launcher" / "staging");
    // Every kind of link must go as itself: the symlinked a.pak and staging folder, and the
    // hard-linked Game.exe, all without touching what they point at.
    ASSERT_TRUE(uninstall_game(folder_, load_installed(folder_)));
    EXPECT_EQ(list_tree(folder_), std::vector<std::string>{"data"})
        << "the link where a game folder belongs is no game file and stays";
}

TEST_F(StoreLinksTest, MovingAGameWithLinksInsideLeavesWhatTheyPointAtAlone) {
    install({{"Game.exe", "v1"}, {"data/a.pak", "the player's a.pak"}});
    // The installed entry's content equals outside/dir/a.pak, which is now what data/a.pak reaches
    // through the link.
    place(Shape::symlinkToFolder, folder_ / "data");
    const auto target = tmp_.path() / "moved";
    test::ReportLog log;
    move_job(folder_, target, log.sink());
    // The last report is the move's finish with a default first member, which is the outcome this
    // test expects on success, and the target.
    ASSERT_EQ(log.reports.back(), (Report{MoveFinished{{}, target}}));
    EXPECT_EQ(read_test_file(target / "data" / "a.pak"), "the player's a.pak");
    // The link stays behind in the old folder, and TearDown confirms that outside/dir is
    // unchanged.
    EXPECT_EQ(list_tree(folder_), std::vector<std::string>{"data"});
}

TEST_F(StoreLinksTest, AStagedNameThatIsALinkOrAFolderIsNotAStagedFile) {
    const std::vector<GameFile> next = {{"Game.exe", "the player's own file"}};
    const Manifest m = test::make_manifest("1.0.0", 1, next);
    // This is the staged name for the entry's content. place puts a symlink or a folder there.
    const auto staged = folder_ / ".launcher" / "staging" / sha256_hex(next[0].content);
    for (Shape shape : {Shape::symlinkToFile, Shape::folder}) {
        SCOPED_TRACE(name_of(shape));
        std::filesystem::remove_all(folder_);
        place(shape, staged);
        const auto game_before = snapshot_tree(folder_);
        auto r = install_from_staging(folder_, m);
        ASSERT_FALSE(r);
        // The install names the entry whose staged file it cannot use, and it leaves the game
        // folder exactly as it was.
        EXPECT_EQ(r.error(), InstallError::staged_file_missing("Game.exe"));
        EXPECT_EQ(snapshot_tree(folder_), game_before);
    }

    // A staging folder that is a link to a folder elsewhere holds no staged file either, and a
    // successful apply removes the link, not what is behind it.
    std::filesystem::remove_all(folder_);
    // A correct staged file now sits behind the link. Retaking before_ below lets TearDown accept
    // this added file.
    write_test_file(outside_ / "staging" / sha256_hex(next[0].content), next[0].content);
    before_ = snapshot_tree(outside_);
    std::filesystem::create_directories(folder_ / ".launcher");
    std::filesystem::create_directory_symlink(outside_ / "staging",
                                              folder_ / ".launcher" / "staging");
    // Even with the right content behind it, a staging folder reached through a link yields no
    // staged file.
    EXPECT_EQ(install_from_staging(folder_, m).error(),
              InstallError::staged_file_missing("Game.exe"));
    // Game.exe is written with its final content, so the apply needs no staged file.
    test::write_game(folder_, next);
    ASSERT_TRUE(apply_update(folder_, Installed{}, m)) << "the file is in place already";
    // Only the link is gone. TearDown proves that outside/staging and its file remain.
    EXPECT_FALSE(std::filesystem::exists(folder_ / ".launcher" / "staging"));
}

TEST_F(StoreLinksTest, TheRecordIsNeverWrittenThroughALinkAndEndsARegularFile) {
    const Installed record{test::make_manifest("1.0.0", 1, {{"Game.exe", "MZ"}}), std::nullopt, {}};
    const auto launcher = folder_ / ".launcher";
    // These are the three names a save passes through: the new file, the record itself and the
    // .launcher folder that holds them.
    const std::filesystem::path places[] = {launcher / "installed.json.new",
                                            launcher / "installed.json", launcher};
    for (const auto& at : places) {
        for (Shape shape : {Shape::symlinkToFile, Shape::hardLinkToFile, Shape::symlinkToFolder,
                            Shape::danglingSymlink, Shape::folder}) {
            // A folder is what ".launcher" should be, and a folder has no hard links.
            if (at == launcher && (shape == Shape::hardLinkToFile || shape == Shape::folder))
                continue;
            SCOPED_TRACE(at.filename().string() + " is " + name_of(shape));
            std::filesystem::remove_all(folder_);
            place(shape, at);
            // Whatever stood at the name, the save succeeds and the record reads back. .launcher
            // ends as a folder holding only installed.json, as a regular file.
            ASSERT_TRUE(save_installed(folder_, record));
            EXPECT_EQ(load_installed(folder_), record);
            EXPECT_EQ(link_info(launcher)->kind, FileKind::folder);
            EXPECT_EQ(link_info(installed_json_path(folder_))->kind, FileKind::regular);
            EXPECT_EQ(list_tree(launcher), std::vector<std::string>{"installed.json"});
            EXPECT_EQ(snapshot_tree(outside_), before_);
        }
    }
}

TEST_F(StoreLinksTest, ARecordReachedThroughALinkIsNotThisFoldersRecord) {
    const Installed record{test::make_manifest("1.0.0", 1, {{"Game.exe", "MZ"}}), std::nullopt, {}};
    // Saves a genuine record for another game outside this game folder.
    ASSERT_TRUE(save_installed(outside_ / "other-game", record));
    before_ = snapshot_tree(outside_);
    std::filesystem::create_directories(folder_);
    std::filesystem::create_directory_symlink(outside_ / "other-game" / ".launcher",
                                              folder_ / ".launcher");
    // A .launcher that is a link gives the empty record, as if nothing were installed.
    EXPECT_EQ(load_installed(folder_), Installed{});
    std::filesystem::remove(folder_ / ".launcher");
    std::filesystem::create_directories(folder_ / ".launcher");
    // Here .launcher is a real folder, but installed.json in it is a symlink to the other record,
    // and the result is still the empty record.
    std::filesystem::create_symlink(installed_json_path(outside_ / "other-game"),
                                    installed_json_path(folder_));
    EXPECT_EQ(load_installed(folder_), Installed{});
}

TEST_F(StoreLinksTest, TheWriteTestReplacesALinkAtItsNameAndLeavesNothingBehind) {
    for (Shape shape : kLinks) {
        SCOPED_TRACE(name_of(shape));
        std::filesystem::remove_all(folder_);
        // A link occupies the write test's name before check_game_folder runs.
        place(shape, folder_ / kWriteTestName);
        // The check reports a default FolderCheck and leaves nothing at all in the game folder,
        // not even the link.
        EXPECT_EQ(check_game_folder(folder_, 0, std::nullopt), FolderCheck{});
        EXPECT_EQ(list_tree(folder_), std::vector<std::string>{});
        EXPECT_EQ(snapshot_tree(outside_), before_);
    }
}

TEST_F(StoreLinksTest, AMoveRefusesATargetWithALinkWhereAGameFolderBelongs) {
    install({{"Game.exe", "v1"}, {"data/a.pak", "new a"}, {"data/sub/deep.pak", "new deep"}});
    const auto target = tmp_.path() / "target";
    // The link goes either at data itself or at data/sub beneath a real data folder.
    for (const auto& at : {target / "data", target / "data" / "sub"}) {
        SCOPED_TRACE(at);
        std::filesystem::remove_all(target);
        if (at != target / "data") std::filesystem::create_directories(target / "data");
        place(Shape::symlinkToFolder, at);
        const auto target_before = snapshot_tree(target);
        test::ReportLog log;
        move_job(folder_, target, log.sink());
        // The only report is a failed finish with folder_has_game, and the target tree stays
        // exactly as it was.
        EXPECT_EQ(
            log.reports,
            (std::vector<Report>{MoveFinished{Err{InstallError::folder_has_game()}, target}}));
        EXPECT_EQ(snapshot_tree(target), target_before);
    }
}

}  // namespace
}  // namespace quarn
