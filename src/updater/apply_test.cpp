#include "updater/apply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sha256.h"
#include "platform/own_folder.h"
#include "support/game_files.h"
#include "support/scratch.h"
#include "updater/file_jobs.h"
#include "updater/folder_check.h"

namespace quarn {
namespace {

using test::GameFile;
using test::list_tree;
using test::read_test_file;
using test::ScopedMount;
using test::TempFolder;
using test::write_test_file;

class ApplyTest : public ::testing::Test {
protected:
    // Installs `files` as build 1 the way an apply leaves it: files, record with stamps.
    Manifest install(const std::vector<GameFile>& files) {
        test::write_game(folder_, files);
        Manifest m = test::make_manifest("1.0.0", 1, files);
        Installed record{m, std::nullopt, stamp_files(folder_, m.files)};
        EXPECT_TRUE(save_installed(folder_, record));
        return m;
    }
    void expect_game(const std::vector<GameFile>& files) {
        for (const GameFile& f : files)
            EXPECT_EQ(read_test_file(folder_ / f.path), f.content) << f.path;
    }
    void expect_installed(const Manifest& m) {
        const Installed record = load_installed(folder_);
        EXPECT_EQ(record.manifest, m);
        EXPECT_EQ(record.applying, std::nullopt);
        EXPECT_EQ(record.files, stamp_files(folder_, m.files));
        EXPECT_EQ(record.files.size(), m.files.size());
        EXPECT_FALSE(std::filesystem::exists(staging_folder(folder_)));
    }

    TempFolder tmp_;
    std::filesystem::path folder_ = tmp_.path() / "game";
};

TEST_F(ApplyTest, InstallsAFirstBuildFromTheStagingFolder) {
    const std::vector<GameFile> files = {
        {"Game.exe", "MZ game"}, {"data/maps/one.pak", "map one"}, {"data/a.pak", "a"}};
    test::stage(folder_, files);
    write_test_file(staging_folder(folder_) / (sha256_hex("partial") + ".part"), "part");
    const Manifest m = test::make_manifest("1.0.0", 1, files);

    InstallFromStaging op = install_from_staging;  // the session holds it as a function object
    ASSERT_TRUE(op(folder_, m));
    expect_game(files);
    expect_installed(m);
}

TEST_F(ApplyTest, UpdatesChangedFilesRemovesDroppedOnesAndKeepsThePlayersFiles) {
    install({{"Game.exe", "v1"},
             {"data/keep.pak", "same"},
             {"old/deep/gone.pak", "gone"},
             {"old/gone2.pak", "gone2"},
             {"mixed/gone.pak", "x"}});
    write_test_file(folder_ / "mixed" / "screenshot.png", "mine");
    write_test_file(folder_ / "settings.ini", "mine too");
    const auto keep_time = std::filesystem::last_write_time(folder_ / "data" / "keep.pak");

    const std::vector<GameFile> next = {
        {"Game.exe", "v2"}, {"data/keep.pak", "same"}, {"data/new.pak", "new"}};
    test::stage(folder_, {next[0], next[2]});
    const Manifest m = test::make_manifest("1.0.1", 2, next);
    ASSERT_TRUE(install_from_staging(folder_, m));

    expect_game(next);
    expect_installed(m);
    EXPECT_EQ(std::filesystem::last_write_time(folder_ / "data" / "keep.pak"), keep_time)
        << "unchanged files are not touched";
    EXPECT_EQ(list_tree(folder_),
              (std::vector<std::string>{".launcher/", ".launcher/installed.json", "Game.exe",
                                        "data/", "data/keep.pak", "data/new.pak", "mixed/",
                                        "mixed/screenshot.png", "settings.ini"}));
}

TEST_F(ApplyTest, OneStagedFileServesEveryEntryWithItsHash) {
    const std::vector<GameFile> files = {{"Game.exe", "MZ"},
                                         {"a/copy1.pak", "shared"},
                                         {"b/copy2.pak", "shared"},
                                         {"c/copy3.pak", "shared"}};
    test::stage(folder_, files);
    const Manifest m = test::make_manifest("1.0.0", 1, files);
    ASSERT_TRUE(install_from_staging(folder_, m));
    expect_game(files);
    expect_installed(m);
}

TEST_F(ApplyTest, AFileAlreadyInPlaceNeedsNoStagedFileButTheInstallChecksFirst) {
    const Manifest old = install({{"Game.exe", "v1"}});
    const std::vector<GameFile> next = {
        {"Game.exe", "v1"}, {"data/a.pak", "in place"}, {"data/b.pak", "staged"}};
    test::write_game(folder_, {next[1]});
    test::stage(folder_, {next[2]});
    const Manifest m = test::make_manifest("1.0.1", 2, next);
    const std::string record_before = read_test_file(installed_json_path(folder_));

    auto refused = install_from_staging(folder_, m);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), InstallError::staged_file_missing("data/a.pak"));
    EXPECT_EQ(read_test_file(installed_json_path(folder_)), record_before)
        << "nothing is written before the check";
    EXPECT_TRUE(std::filesystem::exists(staging_folder(folder_) / sha256_hex("staged")));

    ASSERT_TRUE(apply_update(folder_, load_installed(folder_), m));
    expect_game(next);
    expect_installed(m);
    (void)old;
}

TEST_F(ApplyTest, AFileNeitherStagedNorInPlaceStopsTheApplyWithApplyingKept) {
    install({{"Game.exe", "v1"}});
    const std::vector<GameFile> next = {{"Game.exe", "v2"}, {"data/a.pak", "never fetched"}};
    test::stage(folder_, {next[0]});
    write_test_file(folder_ / "data" / "a.pak", "wrong content");
    const Manifest m = test::make_manifest("1.0.1", 2, next);
    Installed record = load_installed(folder_);
    record.applying = m;
    ASSERT_TRUE(save_installed(folder_, record));

    auto r = apply_update(folder_, record, m);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), InstallError::staged_file_missing("data/a.pak"));
    EXPECT_EQ(read_test_file(folder_ / "Game.exe"), "v2") << "what was done stays done";
    EXPECT_EQ(load_installed(folder_).applying, m);
}

TEST_F(ApplyTest, AFileToRemoveThatIsAlreadyGoneIsFine) {
    install({{"Game.exe", "v1"}, {"a/gone.pak", "x"}});
    std::filesystem::remove_all(folder_ / "a");
    const std::vector<GameFile> next = {{"Game.exe", "v1"}};
    const Manifest m = test::make_manifest("1.0.1", 2, next);
    ASSERT_TRUE(install_from_staging(folder_, m));
    expect_installed(m);
}

TEST_F(ApplyTest, AFileToRemoveThatIsHeldStopsTheApplyAfterTheNewFilesAreInPlace) {
    install({{"Game.exe", "v1"}, {"held.pak", "held"}});
    // A file mounted over a game file cannot be removed, as a file that the running game holds
    // open cannot be on Windows.
    write_test_file(tmp_.path() / "other", "other");
    auto held = ScopedMount::bind(tmp_.path() / "other", folder_ / "held.pak");
    if (!held) GTEST_SKIP() << "mounting is not allowed here";
    const std::vector<GameFile> next = {{"Game.exe", "v2"}};
    test::stage(folder_, next);
    const Manifest m = test::make_manifest("1.0.1", 2, next);

    auto r = install_from_staging(folder_, m);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), InstallError::file_in_use("held.pak"));
    EXPECT_EQ(read_test_file(folder_ / "Game.exe"), "v2");
    EXPECT_EQ(load_installed(folder_).applying, m);
}

TEST_F(ApplyTest, CopyingOntoAFileThatIsHeldIsFileInUseAndLeavesNothingBeside) {
    install({{"Game.exe", "v1"}, {"tools/Helper.exe", "old helper"}});
    // A file mounted over a game file cannot be replaced, as a program that runs cannot be on
    // Windows. (On Linux a running program's name can be replaced: the copy is written beside
    // it and renamed into place, and the running program keeps its own file.)
    write_test_file(tmp_.path() / "other", "other");
    auto held = ScopedMount::bind(tmp_.path() / "other", folder_ / "tools" / "Helper.exe");
    if (!held) GTEST_SKIP() << "mounting is not allowed here";
    // Two entries with one hash: the first gets a copy.
    const std::vector<GameFile> next = {{"Game.exe", "v1"},
                                        {"tools/Helper.exe", "new helper"},
                                        {"tools/Helper2.exe", "new helper"}};
    test::stage(folder_, {next[1]});
    auto r = install_from_staging(folder_, test::make_manifest("1.0.1", 2, next));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), InstallError::file_in_use("tools/Helper.exe"));
    held.reset();
    EXPECT_EQ(list_tree(folder_ / "tools"), std::vector<std::string>{"Helper.exe"});
}

TEST_F(ApplyTest, AFullDiskIsDiskFullAndLeavesAWholeRecord) {
    auto disk = ScopedMount::tmpfs(tmp_.path() / "disk", "size=256k");
    if (!disk) GTEST_SKIP() << "mounting is not allowed here";
    folder_ = disk->path() / "game";
    install({{"Game.exe", "v1"}});
    // 100 KiB staged once and needed twice: the copy for the first entry does not fit.
    const std::string big(100 * 1024, 'b');
    const std::vector<GameFile> next = {{"Game.exe", "v1"}, {"a.pak", big}, {"b.pak", big}};
    test::stage(folder_, {next[1]});
    write_test_file(disk->path() / "filler", std::string(64 * 1024, 'f'));
    const Manifest m = test::make_manifest("1.0.1", 2, next);

    auto r = install_from_staging(folder_, m);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), InstallError::disk_full());
    const Installed record = load_installed(folder_);
    EXPECT_EQ(record.applying, m) << "installed.json is whole and says the apply started";
    EXPECT_EQ(record.manifest->build, "1.0.0");
}

TEST_F(ApplyTest, AFullDiskWhenSavingTheFinalRecordKeepsTheStartedOne) {
    auto disk = ScopedMount::tmpfs(tmp_.path() / "disk", "size=256k");
    if (!disk) GTEST_SKIP() << "mounting is not allowed here";
    folder_ = disk->path() / "game";
    install({{"Game.exe", "v1"}});
    // A file at a new path: replacing an old file would free the old file's room.
    const std::vector<GameFile> next = {{"Game.exe", "v1"}, {"new.pak", "new"}};
    test::stage(folder_, {next[1]});
    const Manifest m = test::make_manifest("1.0.1", 2, next);
    Installed record = load_installed(folder_);
    record.applying = m;
    ASSERT_TRUE(save_installed(folder_, record));
    // Fill the disk to the last byte; moving the staged file needs no room, the new record does.
    for (int i = 0;
         write_file(disk->path() / ("filler" + std::to_string(i)), std::string(4096, 'f')); ++i) {
    }
    ASSERT_EQ(free_space_for_user(disk->path()).value_or(1), 0u);

    auto r = apply_update(folder_, record, m);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), InstallError::disk_full());
    EXPECT_EQ(read_test_file(folder_ / "new.pak"), "new");
    EXPECT_EQ(load_installed(folder_), record) << "the old installed.json is untouched";
}

TEST_F(ApplyTest, RemovesEmptiedFoldersDeepestFirstAndKeepsOccupiedOnes) {
    write_test_file(folder_ / "a" / "b" / "c.pak", "");
    write_test_file(folder_ / "x" / "y" / "z.pak", "");
    write_test_file(folder_ / "x" / "mine.txt", "player's");
    std::filesystem::create_directories(folder_ / "e" / "f");
    for (const char* p : {"a/b/c.pak", "x/y/z.pak"}) ASSERT_TRUE(remove_game_file(folder_, p));
    remove_emptied_folders(folder_,
                           {"a/b/c.pak", "a/d.pak", "x/y/z.pak", "e/f/g.pak", "missing/h.pak"});
    EXPECT_EQ(list_tree(folder_), (std::vector<std::string>{"x/", "x/mine.txt"}));
}

TEST_F(ApplyTest, AFileMatchesAnEntryOnlyWithItsSizeAndContent) {
    const std::string content(3 * (1 << 20) + 5, 'c');  // more than one read
    write_test_file(folder_ / "f", content);
    const FileEntry e{"f", content.size(), sha256_hex(content)};
    EXPECT_TRUE(file_matches_entry(folder_ / "f", e));
    EXPECT_FALSE(file_matches_entry(folder_ / "f", FileEntry{"f", content.size() + 1, e.sha256}));
    EXPECT_FALSE(
        file_matches_entry(folder_ / "f", FileEntry{"f", content.size(), sha256_hex("other")}));
    EXPECT_FALSE(file_matches_entry(folder_ / "missing", e));
    std::filesystem::create_directory(folder_ / "dir");
    EXPECT_FALSE(file_matches_entry(folder_ / "dir", FileEntry{"dir", 0, sha256_hex("")}));
}

// A process killed in the middle of an apply leaves the record saying so, and finishing the
// interrupted apply then completes the build.
TEST_F(ApplyTest, AnApplyKilledHalfWayIsFinishedLater) {
    install({{"Game.exe", "v1"}, {"old.pak", "old"}});
    std::vector<GameFile> next = {{"Game.exe", "v2"}};
    for (int i = 0; i < 10; ++i)
        next.push_back({"data/file" + std::to_string(i) + ".pak", "content " + std::to_string(i)});
    next.push_back({"shared/first.pak", "shared"});  // copied from the staged file...
    next.push_back({"shared/last.pak", "shared"});   // ...which then moves here
    test::stage(folder_, next);
    const Manifest m = test::make_manifest("2.0.0", 2, next);

    // The child is caught inside its open() of the shared staged file, after every earlier file
    // has been moved into place.
    auto gate = test::OpenGate::on(staging_folder(folder_) / sha256_hex("shared"));
    if (!gate) GTEST_SKIP() << "watching file access is not allowed here";
    auto child = test::ChildProcess::start([&] { (void)install_from_staging(folder_, m); });
    ASSERT_TRUE(child);
    ASSERT_EQ(gate->wait_for_open(30'000), child->pid());
    ASSERT_TRUE(child->kill_and_wait());
    gate.reset();

    const Installed interrupted = load_installed(folder_);
    EXPECT_EQ(interrupted.applying, m);
    EXPECT_EQ(interrupted.manifest->build, "1.0.0");
    EXPECT_EQ(read_test_file(folder_ / "data" / "file9.pak"), "content 9");
    EXPECT_EQ(read_test_file(folder_ / "old.pak"), "old") << "killed before the removals";

    test::ReportLog log;
    finish_interrupted_apply(folder_, log.sink());
    ASSERT_EQ(log.reports.size(), 1u);
    EXPECT_EQ(log.reports[0], Report{ApplyFinished{}});
    expect_game(next);
    expect_installed(m);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "old.pak"));
}

// Builds that turn a file into a folder (data becomes data/...), or a folder into a file. New
// files are placed before old ones are removed, so the old files in a new file's way go first.
struct ReshapeCase {
    const char* name;
    std::vector<GameFile> old_files;
    std::vector<GameFile> new_files;
};

class ReshapeTest : public ApplyTest, public ::testing::WithParamInterface<ReshapeCase> {
protected:
    // The new build with two entries that share a staged file first, so that an apply can be
    // caught (and killed) while it opens that file to copy it, before the reshaped entries.
    std::vector<GameFile> next() const {
        std::vector<GameFile> files = {
            {"Game.exe", "v2"}, {"first.pak", "shared"}, {"second.pak", "shared"}};
        for (const GameFile& f : GetParam().new_files) files.push_back(f);
        return files;
    }

    // Runs install_from_staging in a child process and kills it inside its open() of the shared
    // staged file: the record says the apply started, and nothing was reshaped yet.
    bool kill_an_apply_half_way(const Manifest& m) {
        auto gate = test::OpenGate::on(staging_folder(folder_) / sha256_hex("shared"));
        if (!gate) return false;
        auto child = test::ChildProcess::start([&] { (void)install_from_staging(folder_, m); });
        EXPECT_TRUE(child);
        EXPECT_EQ(gate->wait_for_open(30'000), child->pid());
        EXPECT_TRUE(child->kill_and_wait());
        gate.reset();
        EXPECT_EQ(load_installed(folder_).applying, m);
        return true;
    }
};

TEST_P(ReshapeTest, Applies) {
    install(GetParam().old_files);
    const std::vector<GameFile> files = next();
    test::stage(folder_, files);
    const Manifest m = test::make_manifest("2.0.0", 2, files);
    ASSERT_TRUE(install_from_staging(folder_, m));
    expect_game(files);
    expect_installed(m);
}

TEST_P(ReshapeTest, AnApplyKilledHalfWayIsFinishedLater) {
    install(GetParam().old_files);
    const std::vector<GameFile> files = next();
    test::stage(folder_, files);
    const Manifest m = test::make_manifest("2.0.0", 2, files);
    if (!kill_an_apply_half_way(m)) GTEST_SKIP() << "watching file access is not allowed here";

    test::ReportLog log;
    finish_interrupted_apply(folder_, log.sink());
    EXPECT_EQ(log.reports, std::vector<Report>{ApplyFinished{}});
    expect_game(files);
    expect_installed(m);
}

TEST_P(ReshapeTest, AnApplyKilledHalfWayCanBeUninstalled) {
    install(GetParam().old_files);
    const std::vector<GameFile> files = next();
    test::stage(folder_, files);
    const Manifest m = test::make_manifest("2.0.0", 2, files);
    if (!kill_an_apply_half_way(m)) GTEST_SKIP() << "watching file access is not allowed here";

    ASSERT_TRUE(uninstall_game(folder_, load_installed(folder_)));
    EXPECT_FALSE(std::filesystem::exists(folder_));
}

TEST_P(ReshapeTest, AFinishedApplyCanBeUninstalledWithTheOldRecordsFilesGone) {
    // The record of the killed apply, with the new build's files all in place: uninstalling
    // walks the old build's paths first, where the new build put a file or a folder.
    install(GetParam().old_files);
    const std::vector<GameFile> files = next();
    Installed record = load_installed(folder_);
    record.applying = test::make_manifest("2.0.0", 2, files);
    for (const GameFile& f : GetParam().old_files)
        std::filesystem::remove_all(folder_ / f.path.substr(0, f.path.find('/')));
    test::write_game(folder_, files);
    ASSERT_TRUE(save_installed(folder_, record));
    ASSERT_TRUE(uninstall_game(folder_, load_installed(folder_)));
    EXPECT_FALSE(std::filesystem::exists(folder_));
}

INSTANTIATE_TEST_SUITE_P(
    Builds, ReshapeTest,
    ::testing::Values(
        ReshapeCase{"FileBecomesFolder",
                    {{"Game.exe", "v1"}, {"data", "a file"}, {"Maps/x", "x"}},
                    {{"data/a.pak", "a"}, {"data/deep/b.pak", "b"}, {"maps/x/y.pak", "y"}}},
        ReshapeCase{"FolderBecomesFile",
                    {{"Game.exe", "v1"}, {"data/a.pak", "a"}, {"data/deep/b.pak", "b"}},
                    {{"data", "a file"}}},
        ReshapeCase{"DeepFolderBecomesFile",
                    {{"Game.exe", "v1"}, {"data/a/b/c.pak", "c"}, {"data/a/d.pak", "d"}},
                    {{"data/a", "a file"}, {"data/e.pak", "e"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarn
