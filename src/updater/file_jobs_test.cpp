#include "updater/file_jobs.h"

#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

#include "core/sha256.h"
#include "support/game_files.h"
#include "support/scratch.h"
#include "support/thread_limit.h"
#include "updater/folder_check.h"
#include "updater/installed.h"

namespace quarn {
namespace {

using test::GameFile;
using test::list_tree;
using test::read_test_file;
using test::ReportLog;
using test::ScopedMount;
using test::TempFolder;
using test::write_test_file;

Report moved(const std::filesystem::path& target, InstallResult result = {}) {
    return MoveFinished{std::move(result), target};
}
Report verified(std::vector<std::string> damaged) {
    return VerifyFinished{std::move(damaged)};
}
std::vector<Report> only(Report r) {
    return {std::move(r)};
}

// Every job ends with exactly one final report, sent last, after percents that only rise.
void expect_well_formed(const ReportLog& log) {
    ASSERT_FALSE(log.reports.empty());
    for (std::size_t i = 0; i + 1 < log.reports.size(); ++i) {
        EXPECT_TRUE(std::holds_alternative<JobProgress>(log.reports[i]))
            << "report " << i << " before the final one";
    }
    EXPECT_FALSE(std::holds_alternative<JobProgress>(log.reports.back()));
    const std::vector<int> percents = log.percents();
    EXPECT_LE(percents.size(), 101u);
    for (std::size_t i = 1; i < percents.size(); ++i) EXPECT_GT(percents[i], percents[i - 1]);
    for (std::size_t i = 0; i + 1 < percents.size(); ++i) EXPECT_LE(percents[i], 99);
}

class FileJobsTest : public ::testing::Test {
protected:
    Manifest install(const std::filesystem::path& folder, const std::vector<GameFile>& files) {
        test::write_game(folder, files);
        Manifest m = test::make_manifest("1.0.0", 1, files);
        EXPECT_TRUE(
            save_installed(folder, Installed{m, std::nullopt, stamp_files(folder, m.files)}));
        return m;
    }

    TempFolder tmp_;
    std::filesystem::path folder_ = tmp_.path() / "old";
    std::filesystem::path target_ = tmp_.path() / "new";
    const std::vector<GameFile> game_ = {{"Game.exe", "MZ" + std::string(3 << 19, 'x')},
                                         {"data/maps/a.pak", "map a"},
                                         {"data/b.pak", std::string(100000, 'b')},
                                         {"z/last.pak", "last"}};
};

TEST_F(FileJobsTest, VerifyWithNothingInstalledOnlyFinishes) {
    ReportLog log;
    verify_job(folder_, log.sink());
    EXPECT_EQ(log.reports, std::vector<Report>{VerifyFinished{}});
}

TEST_F(FileJobsTest, VerifyOfAnIntactGameSendsRisingPercentsThenNothingDamaged) {
    std::vector<GameFile> files = game_;
    for (int i = 0; i < 200; ++i)
        files.push_back(
            {"many/f" + std::to_string(i), std::string(static_cast<std::size_t>(i) * 50, 'm')});
    install(folder_, files);
    ReportLog log;
    verify_job(folder_, log.sink());
    expect_well_formed(log);
    EXPECT_GT(log.percents().size(), 30u);
    EXPECT_EQ(log.percents().back(), 100);
    EXPECT_EQ(log.reports.back(), Report{VerifyFinished{}});
}

TEST_F(FileJobsTest, VerifyListsMissingWrongAndMarkedFilesInManifestOrder) {
    install(folder_, game_);
    std::filesystem::remove(folder_ / "Game.exe");
    write_test_file(folder_ / "data" / "b.pak",
                    std::string(100000, 'B'));  // right size, wrong content
    std::filesystem::remove(folder_ / "z" / "last.pak");
    std::filesystem::create_directory(folder_ / "z" / "last.pak");
    ASSERT_TRUE(mark_for_repair(folder_, {"data/maps/a.pak"}));
    ReportLog log;
    verify_job(folder_, log.sink());
    expect_well_formed(log);
    EXPECT_EQ(log.percents().back(), 100);
    EXPECT_EQ(log.reports.back(),
              verified({"Game.exe", "data/maps/a.pak", "data/b.pak", "z/last.pak"}));
}

TEST_F(FileJobsTest, VerifyOfABuildOfEmptyFilesStillEndsWithAHundred) {
    install(folder_, {{"Game.exe", ""}, {"empty.pak", ""}});
    ReportLog log;
    verify_job(folder_, log.sink());
    EXPECT_EQ(log.reports, (std::vector<Report>{JobProgress{100}, VerifyFinished{}}));
}

// A sink that stops the job when the first percent arrives: the check is then inside the first
// file of the manifest, one read in.
ReportSink stopping_at_first_percent(ReportLog& log, std::stop_source& stop) {
    return [&log, &stop, inner = log.sink()](Report r) {
        const bool percent = std::holds_alternative<JobProgress>(r);
        inner(std::move(r));
        if (percent) stop.request_stop();
    };
}

// The launcher closing during the check of a large file: the check ends one read later,
// sends no further percent and no finding, only its final report with nothing in it.
TEST_F(FileJobsTest, VerifyStoppedInsideALargeFileEndsWithinAReadAndFindsNothing) {
    // 1 GiB, made sparse so that it takes no room: one percent is far more than one read, and
    // a check that ignored the stop would read on to the end and name both damaged files.
    constexpr std::uint64_t kLarge = std::uint64_t(1) << 30;
    install(folder_, game_);
    write_test_file(folder_ / "large.pak", "");
    std::error_code ec;
    std::filesystem::resize_file(folder_ / "large.pak", kLarge, ec);
    if (ec) GTEST_SKIP() << "no sparse file here: " << ec.message();
    Installed record = load_installed(folder_);
    record.manifest->files.insert(record.manifest->files.begin(),
                                  FileEntry{"large.pak", kLarge, std::string(64, 'a')});
    ASSERT_TRUE(save_installed(folder_, record));
    write_test_file(folder_ / "data" / "b.pak", std::string(100000, 'B'));

    ReportLog log;
    std::stop_source stop;
    verify_job(folder_, stopping_at_first_percent(log, stop), stop.get_token());
    EXPECT_EQ(log.reports, (std::vector<Report>{JobProgress{0}, VerifyFinished{}}));

    // A stop that came before the job began: it reads nothing and finds nothing.
    ReportLog early;
    verify_job(folder_, early.sink(), stop.get_token());
    EXPECT_EQ(early.reports, std::vector<Report>{VerifyFinished{}});
}

TEST_F(FileJobsTest, PercentsOfABuildOfNearly2To64BytesAreExact) {
    // Sizes as a record may announce them (the files themselves are small): a third and two
    // thirds of 2^64 - 1, where done * 99 needs more than 64 bits.
    install(folder_, {{"a.pak", "abc"}, {"b.pak", "de"}});
    Installed record = load_installed(folder_);
    record.manifest->files[0].size = 12'297'829'382'473'034'410ull;
    record.manifest->files[1].size = 6'148'914'691'236'517'205ull;
    ASSERT_TRUE(save_installed(folder_, record));
    ReportLog log;
    verify_job(folder_, log.sink());
    // After a.pak's 3 bytes: 0. After b.pak's 2 bytes: (2/3 of the total + 2) * 99 / total.
    EXPECT_EQ(log.percents(), (std::vector<int>{0, 66, 100}));

    // A total past 2^64 - 1 stays there rather than wrap around to a small divisor.
    record.manifest->files[1].size = ~0ull;
    ASSERT_TRUE(save_installed(folder_, record));
    ReportLog past;
    verify_job(folder_, past.sink());
    EXPECT_EQ(past.percents(), (std::vector<int>{0, 66, 100}));
}

// The files are checked on several threads, each file by whichever is free: a large file early
// in the manifest finishes long after the small ones behind it. The damaged paths still come in
// manifest order and the percents still only rise, whatever order the files finish in.
class ManyFilesVerifyTest : public FileJobsTest {
protected:
    // A 16 MiB file first, then 300 small files of sizes from 0 to about 100 KiB, every tenth
    // of them damaged one way or another, the large one too.
    void SetUp() override {
        files_.push_back({"big/first.pak", std::string(16 << 20, 'g')});
        for (int i = 0; i < 300; ++i) {
            files_.push_back({"small/f" + std::to_string(i) + ".pak",
                              std::string(static_cast<std::size_t>(i % 37) * 2777, 's')});
        }
        install(folder_, files_);
        write_test_file(folder_ / "big" / "first.pak", std::string(16 << 20, 'G'));
        expected_.push_back("big/first.pak");
        for (int i = 5; i < 300; i += 10) {
            const std::string& path = files_[static_cast<std::size_t>(i) + 1].path;
            if (i % 20 == 5) {
                std::filesystem::remove(folder_ / path);
            } else {
                write_test_file(folder_ / path, "not the file");
            }
            expected_.push_back(path);
        }
    }

    std::vector<GameFile> files_;
    std::vector<std::string> expected_;
};

TEST_F(ManyFilesVerifyTest, DamagedPathsComeInManifestOrderAndPercentsOnlyRise) {
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        ReportLog log;
        verify_job(folder_, log.sink());
        expect_well_formed(log);
        EXPECT_GT(log.percents().size(), 50u);
        EXPECT_EQ(log.percents().back(), 100);
        EXPECT_EQ(log.reports.back(), verified(expected_));
    }
}

TEST_F(ManyFilesVerifyTest, PercentsDoNotFallWhenFilesAreLargerThanTheRecordSays) {
    // The record understates the large file: read to its end it is past the sizes of several
    // files after it, and the reckoning falls back once it is finished.
    Installed record = load_installed(folder_);
    record.manifest->files[0].size = 1 << 20;
    ASSERT_TRUE(save_installed(folder_, record));
    ReportLog log;
    verify_job(folder_, log.sink());
    expect_well_formed(log);
    EXPECT_EQ(log.reports.back(), verified(expected_));
}

// Stopped while its threads read many files at once: every reader stops, the job sends its
// final report with nothing in it, and no percent of a finished check.
TEST_F(ManyFilesVerifyTest, AStopEndsEveryReaderAndTheJobFindsNothing) {
    ReportLog log;
    std::stop_source stop;
    verify_job(folder_, stopping_at_first_percent(log, stop), stop.get_token());
    ASSERT_FALSE(log.reports.empty());
    EXPECT_EQ(log.reports.back(), Report{VerifyFinished{}});
    const std::vector<int> percents = log.percents();
    ASSERT_FALSE(percents.empty());
    EXPECT_LT(percents.back(), 99) << "the check went on to its end";
    EXPECT_EQ(percents.size() + 1, log.reports.size());
}

// A thread that the system refuses leaves the check to fewer threads, down to the job's own: the
// job still ends with every damaged path, once, after rising percents.
TEST_F(ManyFilesVerifyTest, AThreadTheSystemRefusesLeavesTheCheckToFewerThreads) {
    // The child runs under a user of its own, which must be able to read the game.
    std::filesystem::permissions(tmp_.path(), std::filesystem::perms::all);
    for (const unsigned max_threads : {1u, 2u, 3u}) {
        SCOPED_TRACE(max_threads);
        const auto code = test::run_with_thread_limit(max_threads, [&] {
            ReportLog log;
            verify_job(folder_, log.sink());
            if (log.reports.empty() || log.reports.back() != verified(expected_)) return 1;
            const std::vector<int> percents = log.percents();
            if (percents.size() + 1 != log.reports.size()) return 2;
            for (std::size_t i = 1; i < percents.size(); ++i) {
                if (percents[i] <= percents[i - 1]) return 3;
            }
            return percents.back() == 100 ? 0 : 4;
        });
        if (!code) GTEST_SKIP() << test::kNoThreadLimit;
        EXPECT_EQ(*code, 0);
    }
}

TEST_F(FileJobsTest, MoveCopiesTheGameWritesItsRecordAndEmptiesTheOldFolder) {
    const Manifest m = install(folder_, game_);
    ReportLog log;
    move_job(folder_, target_, log.sink());
    expect_well_formed(log);
    EXPECT_EQ(log.percents().back(), 100);
    EXPECT_EQ(log.reports.back(), moved(target_));
    for (const GameFile& f : game_)
        EXPECT_EQ(read_test_file(target_ / f.path), f.content) << f.path;
    EXPECT_EQ(load_installed(target_), (Installed{m, std::nullopt, stamp_files(target_, m.files)}));
    EXPECT_EQ(load_installed(target_).files.size(), m.files.size());
    EXPECT_FALSE(std::filesystem::exists(folder_));
}

TEST_F(FileJobsTest, MovingToTheSameFolderWrittenDifferentlyCopiesNothing) {
    install(folder_, game_);
    std::filesystem::create_directory_symlink(folder_, tmp_.path() / "link");
    const auto before = list_tree(tmp_.path());
    for (const auto& same :
         {folder_ / "", tmp_.path() / "link", tmp_.path() / "old" / ".." / "old"}) {
        ReportLog log;
        move_job(folder_, same, log.sink());
        EXPECT_EQ(log.reports, only(moved(same))) << same;
        EXPECT_EQ(list_tree(tmp_.path()), before);
    }
}

TEST_F(FileJobsTest, MoveRefusesWhileAnUpdateIsBeingInstalled) {
    const Manifest m = install(folder_, game_);
    Installed record = load_installed(folder_);
    record.applying = m;
    ASSERT_TRUE(save_installed(folder_, record));
    ReportLog log;
    move_job(folder_, target_, log.sink());
    EXPECT_EQ(
        log.reports,
        only(moved(target_, Err{InstallError::failed("an update is still being installed")})));
    EXPECT_FALSE(std::filesystem::exists(target_));
}

TEST_F(FileJobsTest, MovingNothingInstalledSucceedsWithoutTouchingTheTarget) {
    ReportLog log;
    move_job(folder_, target_, log.sink());
    EXPECT_EQ(log.reports, only(moved(target_)));
    EXPECT_FALSE(std::filesystem::exists(target_));
}

TEST_F(FileJobsTest, MoveRefusesATargetThatHoldsAGame) {
    install(folder_, game_);
    const std::function<void()> arrange[] = {
        [&] { std::filesystem::create_directories(target_ / ".launcher"); },
        [&] { write_test_file(target_ / "data" / "b.pak", "someone's"); },
        [&] {
            std::filesystem::create_directories(tmp_.path() / "elsewhere");
            std::filesystem::create_directories(target_ / "data");
            std::filesystem::create_directory_symlink(tmp_.path() / "elsewhere",
                                                      target_ / "data" / "b.pak");
        },
        [&] {
            std::filesystem::create_directories(target_ / "z");
            std::filesystem::create_symlink(tmp_.path() / "nowhere", target_ / "z" / "last.pak");
        },
    };
    for (std::size_t i = 0; i < std::size(arrange); ++i) {
        std::filesystem::remove_all(target_);
        arrange[i]();
        const auto before = list_tree(target_);
        ReportLog log;
        move_job(folder_, target_, log.sink());
        EXPECT_EQ(log.reports, only(moved(target_, Err{InstallError::folder_has_game()}))) << i;
        EXPECT_EQ(list_tree(target_), before) << i;
    }
    std::filesystem::remove_all(target_);
    std::filesystem::create_directories(target_ / "data" / "maps");
    ReportLog log;
    move_job(folder_, target_, log.sink());
    EXPECT_EQ(log.reports.back(), moved(target_)) << "plain folders at the game's folders are fine";
}

TEST_F(FileJobsTest, MoveRefusesATargetInsideTheGamesOwnLauncherFolderWithItsOwnFailure) {
    // Clearing the old folder after the copy would delete such a target with ".launcher". The
    // failure is not folderHasGame, which the bar would show as a folder that holds a game.
    const Manifest m = install(folder_, game_);
    std::filesystem::create_directory_symlink(folder_ / ".launcher", tmp_.path() / "alias");
    for (const auto& inside : {folder_ / ".launcher" / "game", tmp_.path() / "alias" / "x" / "y",
                               folder_ / ".launcher", folder_ / ".launcher" / "staging"}) {
        ReportLog log;
        move_job(folder_, inside, log.sink());
        EXPECT_EQ(log.reports, only(moved(inside, Err{InstallError::inside_launcher()}))) << inside;
        EXPECT_EQ(load_installed(folder_).manifest, m);
        EXPECT_FALSE(std::filesystem::exists(folder_ / ".launcher" / "game"));
    }
}

TEST_F(FileJobsTest, AMoveKilledPartWayIsStartedAfreshByTheNextMoveToThatTarget) {
    const Manifest m = install(folder_, game_);
    write_test_file(target_ / "notes.txt", "the player's own");
    // The child is caught inside its open() of the last file, after every earlier one was
    // copied; the copy of data/b.pak is then cut short as a kill in the middle of it would.
    auto gate = test::OpenGate::on(folder_ / "z" / "last.pak");
    if (!gate) GTEST_SKIP() << "watching file access is not allowed here";
    auto child = test::ChildProcess::start([&] { move_job(folder_, target_, [](Report) {}); });
    ASSERT_TRUE(child);
    ASSERT_EQ(gate->wait_for_open(30'000), child->pid());
    ASSERT_TRUE(child->kill_and_wait());
    gate.reset();
    ASSERT_TRUE(std::filesystem::exists(target_ / "data" / "b.pak"));
    std::filesystem::resize_file(target_ / "data" / "b.pak", 10);

    for (const GameFile& f : game_)
        EXPECT_EQ(read_test_file(folder_ / f.path), f.content) << "the old game is untouched";
    EXPECT_EQ(load_installed(folder_).manifest, m);

    ReportLog log;
    move_job(folder_, target_, log.sink());
    expect_well_formed(log);
    EXPECT_EQ(log.reports.back(), moved(target_));
    for (const GameFile& f : game_) EXPECT_EQ(read_test_file(target_ / f.path), f.content);
    EXPECT_EQ(load_installed(target_), (Installed{m, std::nullopt, stamp_files(target_, m.files)}));
    EXPECT_EQ(read_test_file(target_ / "notes.txt"), "the player's own");
    EXPECT_EQ(list_tree(target_ / ".launcher"), std::vector<std::string>{"installed.json"});
    EXPECT_FALSE(std::filesystem::exists(folder_));
}

TEST_F(FileJobsTest, AMoveKilledWhileWritingItsOwnRecordIsStartedAfresh) {
    const Manifest m = install(folder_, game_);
    // Cut short before its first byte, and in the middle: either way, no file was copied yet.
    for (const std::string cut : {"", "{\"manifest\":{\"build\":\"1.0"}) {
        std::filesystem::remove_all(target_);
        write_test_file(target_ / ".launcher" / kUnfinishedMoveName, cut);
        ReportLog log;
        move_job(folder_, target_, log.sink());
        ASSERT_EQ(log.reports.back(), moved(target_)) << cut;
        EXPECT_EQ(load_installed(target_).manifest, m);
        // And back again, to move once more from the old folder.
        ReportLog back;
        move_job(target_, folder_, back.sink());
        ASSERT_EQ(back.reports.back(), moved(folder_));
    }
}

// Whatever stops a move after the checks, the target is left as it was and the old folder
// untouched.
class FailedMoveTest : public FileJobsTest {
protected:
    void expect_old_untouched(const Manifest& m) {
        for (const GameFile& f : game_)
            EXPECT_EQ(read_test_file(folder_ / f.path), f.content) << f.path;
        EXPECT_EQ(load_installed(folder_).manifest, m);
    }
};

TEST_F(FailedMoveTest, AFolderInTheWayOfTheLastFileUndoesTheCopy) {
    const Manifest m = install(folder_, game_);
    std::filesystem::create_directories(target_ / "z" / "last.pak");
    std::filesystem::create_directories(target_ /
                                        "data");  // existed before, empty but for the copies
    ReportLog log;
    move_job(folder_, target_, log.sink());
    expect_well_formed(log);
    EXPECT_EQ(log.reports.back(),
              moved(target_, Err{InstallError::failed("z/last.pak: a folder is in the way")}));
    EXPECT_EQ(list_tree(target_), (std::vector<std::string>{"z/", "z/last.pak/"}));
    expect_old_untouched(m);
}

TEST_F(FailedMoveTest, ACopyThatIsNotTheFileUndoesTheCopyAndAnEmptyTargetGoes) {
    const Manifest m = install(folder_, game_);
    write_test_file(folder_ / "z" / "last.pak", "LAST");  // damaged since it was installed
    std::filesystem::create_directories(target_);
    ReportLog log;
    move_job(folder_, target_, log.sink());
    EXPECT_EQ(log.reports.back(),
              moved(target_, Err{InstallError::failed("z/last.pak: the copy is not the file")}));
    EXPECT_FALSE(std::filesystem::exists(target_))
        << "a target that is empty afterwards is removed, even one that existed";
    EXPECT_EQ(read_test_file(folder_ / "Game.exe"), game_[0].content);
    EXPECT_EQ(load_installed(folder_).manifest, m);
}

TEST_F(FailedMoveTest, AFullDiskIsDiskFullAndLeavesNoRecordBehind) {
    const Manifest m = install(folder_, game_);
    std::uint64_t pages = 0;
    for (const GameFile& f : game_) pages += (f.content.size() + 4095) / 4096;
    // First a disk one page short of the files, then one that takes the files but not the record.
    for (std::uint64_t size : {(pages - 1) * 4096, pages * 4096}) {
        auto disk = ScopedMount::tmpfs(tmp_.path() / "disk", "size=" + std::to_string(size));
        if (!disk) GTEST_SKIP() << "mounting is not allowed here";
        target_ = disk->path() / "game";
        ReportLog log;
        move_job(folder_, target_, log.sink());
        EXPECT_EQ(log.reports.back(), moved(target_, Err{InstallError::disk_full()})) << size;
        EXPECT_EQ(list_tree(disk->path()), std::vector<std::string>{}) << size;
        expect_old_untouched(m);
    }
}

TEST_F(FileJobsTest, MoveCopiesAFileMarkedForRepairWithoutCheckingIt) {
    install(folder_, game_);
    write_test_file(folder_ / "data" / "b.pak", "damaged");
    ASSERT_TRUE(mark_for_repair(folder_, {"data/b.pak"}));
    const Manifest marked = *load_installed(folder_).manifest;
    ReportLog log;
    move_job(folder_, target_, log.sink());
    EXPECT_EQ(log.reports.back(), moved(target_));
    EXPECT_EQ(load_installed(target_).manifest, marked) << "the marks move with the game";
    EXPECT_EQ(read_test_file(target_ / "data" / "b.pak"), "damaged");
}

TEST_F(FileJobsTest, AnOldFileThatCannotBeRemovedDoesNotFailTheMove) {
    install(folder_, game_);
    write_test_file(tmp_.path() / "same", "map a");
    auto held = ScopedMount::bind(tmp_.path() / "same", folder_ / "data" / "maps" / "a.pak");
    if (!held) GTEST_SKIP() << "mounting is not allowed here";
    ReportLog log;
    move_job(folder_, target_, log.sink());
    EXPECT_EQ(log.reports.back(), moved(target_));
    held.reset();
    EXPECT_EQ(
        list_tree(folder_),
        (std::vector<std::string>{".launcher/", ".launcher/installed.json", "data/", "data/b.pak",
                                  "data/maps/", "data/maps/a.pak", "z/", "z/last.pak"}));
    EXPECT_EQ(read_test_file(target_ / "data" / "maps" / "a.pak"), "map a");
}

TEST_F(FileJobsTest, UninstallJobReportsItsResult) {
    install(folder_, game_);
    ReportLog log;
    uninstall_job(folder_, log.sink());
    EXPECT_EQ(log.reports, std::vector<Report>{UninstallFinished{}});
    EXPECT_FALSE(std::filesystem::exists(folder_));
}

TEST_F(FileJobsTest, ApplyJobCallsTheHostOperationAndReportsItsResult) {
    const Manifest m = test::make_manifest("1.0.0", 1, game_);
    test::stage(folder_, game_);
    ReportLog log;
    apply_job(folder_, m, install_from_staging, log.sink());
    EXPECT_EQ(log.reports, std::vector<Report>{ApplyFinished{}});
    EXPECT_EQ(load_installed(folder_).manifest, m);

    ReportLog failed;
    std::filesystem::path seen_folder;
    apply_job(
        target_, m,
        [&](const std::filesystem::path& f, const Manifest& given) -> Result<void, InstallError> {
            seen_folder = f;
            EXPECT_EQ(given, m);
            return Err{InstallError::disk_full()};
        },
        failed.sink());
    EXPECT_EQ(seen_folder, target_);
    EXPECT_EQ(failed.reports, only(ApplyFinished{Err{InstallError::disk_full()}}));
}

TEST_F(FileJobsTest, FinishingWithoutAnInterruptedApplyOnlyReportsSuccess) {
    install(folder_, game_);
    const auto before = read_test_file(installed_json_path(folder_));
    ReportLog log;
    finish_interrupted_apply(folder_, log.sink());
    EXPECT_EQ(log.reports, std::vector<Report>{ApplyFinished{}});
    EXPECT_EQ(read_test_file(installed_json_path(folder_)), before);
}

TEST_F(FileJobsTest, FinishingNamesTheFilesStillMissing) {
    install(folder_, {{"Game.exe", "v1"}});
    const std::vector<GameFile> next = {{"Game.exe", "v2"},
                                        {"in/place.pak", "done"},
                                        {"staged.pak", "staged"},
                                        {"missing.pak", "missing"},
                                        {"wrong.pak", "right"}};
    test::write_game(folder_, {next[1]});
    test::stage(folder_, {next[2]});
    write_test_file(folder_ / "wrong.pak", "wrong");
    const Manifest m = test::make_manifest("1.0.1", 2, next);
    Installed record = load_installed(folder_);
    record.applying = m;
    ASSERT_TRUE(save_installed(folder_, record));

    ReportLog log;
    finish_interrupted_apply(folder_, log.sink());
    EXPECT_EQ(log.reports, only(FilesMissing{{m.files[0], m.files[3], m.files[4]}}));
    EXPECT_EQ(load_installed(folder_), record);
}

TEST_F(FileJobsTest, FinishingAnApplyWhoseFilesAreAllInPlaceCompletesIt) {
    install(folder_, {{"Game.exe", "v1"}, {"gone.pak", "gone"}});
    const std::vector<GameFile> next = {{"Game.exe", "v2"}, {"new.pak", "new"}};
    const Manifest m = test::make_manifest("1.0.1", 2, next);
    Installed record = load_installed(folder_);
    record.applying = m;
    ASSERT_TRUE(save_installed(folder_, record));
    test::write_game(folder_, next);  // moved before the launcher ended; nothing left staged

    ReportLog log;
    finish_interrupted_apply(folder_, log.sink());
    EXPECT_EQ(log.reports, std::vector<Report>{ApplyFinished{}});
    const Installed after = load_installed(folder_);
    EXPECT_EQ(after.manifest, m);
    EXPECT_EQ(after.applying, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "gone.pak"));
}

}  // namespace
}  // namespace quarn
