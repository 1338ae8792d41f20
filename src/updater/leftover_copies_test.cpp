// What copies cut short leave in a game folder, and the jobs that clear it.
//
// A copy is written under a fresh name beside its destination and renamed into place, so a
// launcher killed in between leaves a file of that name beside a game file. The jobs that next
// work in those folders (an apply, the finishing of an interrupted one, the removal of the game)
// remove every file or link of exactly that name, as itself, and nothing else.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "support/game_files.h"
#include "support/scratch.h"
#include "updater/apply.h"
#include "updater/file_jobs.h"
#include "updater/folder_check.h"
#include "updater/installed.h"
#include "updater/update_plan.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::GameFile;
using test::list_tree;
using test::read_test_file;
using test::ReportLog;
using test::TempFolder;
using test::write_test_file;

const std::vector<GameFile> kOldBuild = {
    {"Game.exe", "v1"}, {"data/a.pak", "a1"}, {"old/gone.pak", "gone"}};
// Two entries share one staged file, so the apply writes a copy for one of them.
const std::vector<GameFile> kNewBuild = {
    {"Game.exe", "v2"}, {"data/a.pak", "a2"}, {"data/b.pak", "a2"}, {"new/c.pak", "c"}};

class LeftoverCopiesTest : public ::testing::Test {
protected:
    void SetUp() override { write_test_file(outside_ / "file", kOutsideContent); }
    void TearDown() override {
        EXPECT_EQ(read_test_file(outside_ / "file"), kOutsideContent)
            << "what a leftover's link points at is never touched";
    }

    Installed install(const std::vector<GameFile>& files) {
        test::write_game(folder_, files);
        const Manifest m = test::make_manifest("1.0.0", 1, files);
        Installed record{m, std::nullopt, stamp_files(folder_, m.files)};
        EXPECT_TRUE(save_installed(folder_, record));
        return record;
    }

    fs::path in(const std::string& holder) const {
        return holder.empty() ? folder_ : folder_ / holder;
    }

    // The launcher's own temporary name, numbered.
    static std::string leftover_name(unsigned number) {
        char name[40];
        std::snprintf(name, sizeof name, ".quarn-new-%016x", 0x5eed0000u + number);
        return name;
    }

    // What killed copies leave in a folder ("" is the game folder): a file under a fresh name,
    // and a symbolic and a hard link of that name to a file outside the game folder.
    void plant_leftovers(const std::string& holder) {
        const fs::path at = in(holder);
        const fs::path file = at / leftover_name(next_++);
        const fs::path symlink = at / leftover_name(next_++);
        const fs::path hard_link = at / leftover_name(next_++);
        write_test_file(file, "half a copy");
        fs::create_symlink(outside_ / "file", symlink);
        fs::create_hard_link(outside_ / "file", hard_link);
        leftovers_.insert(leftovers_.end(), {file, symlink, hard_link});
    }

    // A player's files whose names only look like a leftover's, and a folder of exactly that
    // name.
    void plant_look_alikes(const std::string& holder) {
        const fs::path at = in(holder);
        for (const char* name :
             {".quarn-new-abc", ".quarn-new-0123456789abcdef0", ".quarn-new-0123456789ABCDEF",
              "x.quarn-new-0123456789abcdef", ".quarn-new-0123456789abcdef.part"}) {
            write_test_file(at / name, "player's");
            look_alikes_.push_back(relative(at / name));
        }
        write_test_file(at / ".quarn-new-0123456789abcdef" / "inside", "player's");
        look_alikes_.push_back(relative(at / ".quarn-new-0123456789abcdef") + "/");
        look_alikes_.push_back(relative(at / ".quarn-new-0123456789abcdef" / "inside"));
    }

    std::string relative(const fs::path& p) const {
        return p.lexically_relative(folder_).generic_string();
    }

    void expect_leftovers_gone_and_look_alikes_kept() {
        for (const fs::path& p : leftovers_) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << relative(p) << " is still there";
        }
        const std::vector<std::string> tree = list_tree(folder_);
        for (const std::string& p : look_alikes_) {
            EXPECT_NE(std::find(tree.begin(), tree.end(), p), tree.end()) << p << " was removed";
        }
    }

    static constexpr const char* kOutsideContent = "a file outside the game folder";
    TempFolder tmp_;
    fs::path folder_ = tmp_.path() / "game";
    fs::path outside_ = tmp_.path() / "outside";
    std::vector<fs::path> leftovers_;
    std::vector<std::string> look_alikes_;  // relative to the game folder, as list_tree gives them
    unsigned next_ = 0;
};

enum class Job { apply, finishInterrupted, uninstall };

struct JobCase {
    const char* name;
    Job job;
    bool interrupted;  // the record says that an apply of the new build started
    bool staged;       // the new build's files wait in the staging folder
};

void PrintTo(const JobCase& c, std::ostream* out) {
    *out << c.name;
}

class LeftoversJobTest : public LeftoverCopiesTest,
                         public ::testing::WithParamInterface<JobCase> {};

TEST_P(LeftoversJobTest, RemovesTheLeftoversAsThemselvesAndNothingElse) {
    const JobCase& c = GetParam();
    Installed record = install(kOldBuild);
    const Manifest next = test::make_manifest("2.0.0", 2, kNewBuild);
    if (c.interrupted) {
        record.applying = next;
        ASSERT_TRUE(save_installed(folder_, record));
    }
    if (c.staged) test::stage(folder_, kNewBuild);
    // Beside game files, in the game folder, and alone in a folder that only the old build has.
    for (const char* holder : {"", "data", "old"}) plant_leftovers(holder);
    for (const char* holder : {"", "data"}) plant_look_alikes(holder);

    ReportLog log;
    Report expected = ApplyFinished{};
    switch (c.job) {
        case Job::apply:
            apply_job(folder_, next, install_from_staging, log.sink());
            break;
        case Job::finishInterrupted:
            finish_interrupted_apply(folder_, log.sink());
            if (!c.staged)
                expected = FilesMissing{plan_update(record.manifest, next.files).changed};
            break;
        case Job::uninstall:
            uninstall_job(folder_, log.sink());
            expected = UninstallFinished{};
            break;
    }
    EXPECT_EQ(log.reports, std::vector<Report>{expected});
    expect_leftovers_gone_and_look_alikes_kept();

    if (c.job == Job::uninstall) {
        std::vector<std::string> kept = look_alikes_;
        kept.push_back("data/");
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(list_tree(folder_), kept) << "the player's files alone stay";
    } else if (std::holds_alternative<ApplyFinished>(expected)) {
        EXPECT_EQ(load_installed(folder_).manifest, next);
        EXPECT_FALSE(fs::exists(folder_ / "old")) << "emptied of its leftover, the folder goes";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, LeftoversJobTest,
    ::testing::Values(JobCase{"Apply", Job::apply, false, true},
                      JobCase{"FinishingAnInterruptedApply", Job::finishInterrupted, true, true},
                      JobCase{"FinishingAnInterruptedApplyWithFilesMissing", Job::finishInterrupted,
                              true, false},
                      JobCase{"Uninstall", Job::uninstall, false, false},
                      JobCase{"UninstallOfAnInterruptedApply", Job::uninstall, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// An apply records its build as `applying` in place of a build whose apply was cut short; the
// folders that only that build has are cleared before it is forgotten.
TEST_F(LeftoverCopiesTest, AnApplyClearsTheFoldersOfTheInterruptedBuildThatItReplaces) {
    Installed record = install(kOldBuild);
    const std::vector<GameFile> cut_short = {{"Game.exe", "v1.5"}, {"extra/x.pak", "x"}};
    test::write_game(folder_, {cut_short[1]});
    record.applying = test::make_manifest("1.5.0", 2, cut_short);
    ASSERT_TRUE(save_installed(folder_, record));
    plant_leftovers("extra");

    test::stage(folder_, kNewBuild);
    ASSERT_TRUE(install_from_staging(folder_, test::make_manifest("2.0.0", 3, kNewBuild)));
    expect_leftovers_gone_and_look_alikes_kept();
    EXPECT_EQ(list_tree(folder_ / "extra"), std::vector<std::string>{"x.pak"});
}

// The uninstall keeps the game folder when anything but the game is left in it; a leftover of
// the launcher's own no longer counts, while a player's file still does.
struct KeptCase {
    const char* name;
    std::vector<std::string> players_files;
    std::vector<std::string> left;  // what list_tree shows of the game folder afterwards
};

void PrintTo(const KeptCase& c, std::ostream* out) {
    *out << c.name;
}

class UninstallLeftoversTest : public LeftoverCopiesTest,
                               public ::testing::WithParamInterface<KeptCase> {};

TEST_P(UninstallLeftoversTest, TheGameFolderGoesUnlessAPlayersFileKeepsIt) {
    install(kOldBuild);
    for (const char* holder : {"", "data", "old"}) plant_leftovers(holder);
    for (const std::string& f : GetParam().players_files) write_test_file(folder_ / f, "mine");

    ReportLog log;
    uninstall_job(folder_, log.sink());
    EXPECT_EQ(log.reports, std::vector<Report>{UninstallFinished{}});
    expect_leftovers_gone_and_look_alikes_kept();
    if (GetParam().left.empty()) {
        EXPECT_FALSE(fs::exists(folder_));
    } else {
        EXPECT_EQ(list_tree(folder_), GetParam().left);
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, UninstallLeftoversTest,
                         ::testing::Values(KeptCase{"OnlyLeftovers", {}, {}},
                                           KeptCase{"APlayersFileBesideAGameFile",
                                                    {"data/.quarn-new-abc"},
                                                    {"data/", "data/.quarn-new-abc"}},
                                           KeptCase{"APlayersFileInTheGameFolder",
                                                    {"screenshot.png"},
                                                    {"screenshot.png"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarn
