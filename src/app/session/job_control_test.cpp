/*
 * Tests the session's job control against a real session built by SessionHarness, which supplies a
 * clock that only moves when advanced, a task starter that can be made to refuse, a file host
 * whose paths are routed per test, and replaceable host operations. A test starts a task or job,
 * takes its report from the session's channel with next<T> or the receiver, and feeds it back
 * through step to see how the session handles it. Tests covering checks, downloads, cancelling,
 * the game-running question, space and staging sums, the follow-up step's guards and file jobs
 * that cannot start or that throw all follow this pattern.
 */
#include "app/session/job_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/session/session_harness_test_util.h"
#include "app/session/texts.h"
#include "updater/installed.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Reply;
using test::SessionHarness;

// Bytes in a MiB, so that the space cases below read in MiB: 1000 * kMiB is 1048576000 bytes.
constexpr std::uint64_t kMiB = 1024 * 1024;

// Reduces the configuration result to one kind. A success reads as olderSequence, a kind none of
// these tests expect, so a check that unexpectedly succeeded fails the comparison instead of
// passing it.
HostError::Kind config_kind(const CheckFinished& done) {
    return done.configResult ? HostError::Kind::olderSequence : done.configResult.error().kind;
}
// The same reduction for the build's result.
HostError::Kind update_kind(const CheckFinished& done) {
    return done.updateResult ? HostError::Kind::olderSequence : done.updateResult.error().kind;
}

// The harness's checkPeriod is 300 s, which is why each due time is a start time plus 300 s.
TEST(StartCheck, AnOrdinaryCheckWaitsForTheRunningOneAndTheForcedOneDoesNot) {
    SessionHarness h;
    const auto start = h.clock().now();
    start_check(h.session(), false);
    EXPECT_TRUE(h->checkInFlight);
    EXPECT_EQ(h->checkDue, start + 300s);
    EXPECT_EQ(h.starter().started(), 1u);

    // Due again while the first one runs: nothing at all, the due time included.
    h.clock().advance(5s);
    // Five seconds later the ordinary check is refused outright: the started count and the due
    // time both stay as the first check left them.
    start_check(h.session(), false);
    EXPECT_EQ(h.starter().started(), 1u);
    EXPECT_EQ(h->checkDue, start + 300s);

    // The check that play forces starts beside it and moves the next periodic one.
    start_check(h.session(), true);
    EXPECT_EQ(h.starter().started(), 2u);
    // The forced check reschedules from its own now, so the due time moves by exactly the 5 s that
    // had passed.
    EXPECT_EQ(h->checkDue, start + 5s + 300s);

    // Both ran for real against a file host that publishes nothing, and reported.
    std::vector<bool> forced;
    // The two checks run on separate threads and may report in either order, so the forced flags
    // are collected and sorted (false before true) before comparing.
    for (int i = 0; i < 2; ++i) {
        const auto done = h.next<CheckFinished>();
        ASSERT_TRUE(done);
        EXPECT_EQ(config_kind(*done), HostError::Kind::httpStatus);
        forced.push_back(done->forced);
    }
    std::sort(forced.begin(), forced.end());
    EXPECT_EQ(forced, (std::vector<bool>{false, true}));
}

// The limit is 200 ms while next waits up to 20 s, so the report arriving at all shows the limit
// cut the check short.
TEST(StartCheck, TheForcedCheckRunsUnderThePlayLimit) {
    // The configuration never comes. Without the limit the check would wait for the client's
    // own time-out and then report the build's 404; under it, everything is abandoned at once.
    SessionTimings timings;
    timings.playCheckLimit = 200ms;
    SessionHarness h({.timings = timings});
    // Only the configuration hangs; the build's request would be answered, yet it also reports
    // requestFailed, so the limit abandons the whole check.
    h.files.route("/config.json", Reply::never_answers());
    start_check(h.session(), true);
    const auto done = h.next<CheckFinished>(20s);
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->forced);
    EXPECT_EQ(config_kind(*done), HostError::Kind::requestFailed);
    EXPECT_EQ(update_kind(*done), HostError::Kind::requestFailed);
    EXPECT_FALSE(done->notes);
}

// Runs once for an ordinary and once for a forced check, since both must fail the same way when no
// thread can be made.
TEST(StartCheck, ACheckThatCannotStartReportsAsAFailedOne) {
    for (const bool forced : {false, true}) {
        SessionHarness h;
        h.starter().refuse(true);
        start_check(h.session(), forced);
        // No task was created, so the report must come from the session itself, put on its
        // channel.
        EXPECT_EQ(h->tasks->size(), 0u);
        const auto done = h.next<CheckFinished>();
        ASSERT_TRUE(done);
        const HostError failed = HostError::of(HostError::Kind::requestFailed);
        // Both results carry the same requestFailed error, there are no notes, and the forced flag
        // is kept from the request.
        EXPECT_EQ(*done, (CheckFinished{Err{failed}, Err{failed}, std::nullopt, forced}));

        // Handled, it ends the check like any other: the flag is clear and the next ordinary
        // check is due a period later, not at once.
        h.step(*done);
        EXPECT_FALSE(h->checkInFlight);
        EXPECT_TRUE(h->checked);
        EXPECT_EQ(h->checkDue, h.clock().now() + 300s);
    }
}

// Fixture for download tests: one 1000-byte file whose request hangs, so a started job stays
// running until cancel_job ends it.
class DownloadControl : public testing::Test {
protected:
    void SetUp() override {
        // A file whose request is never answered: the job runs until it is cancelled.
        h_.files.route("/game/files/" + slow_.sha256, Reply::never_answers());
    }

    SessionHarness h_;
    // test::entry takes a path, a size and a fill character; the entry's sha256 names the route
    // above.
    FileEntry slow_ = test::entry("data/world.pak", 1000, 'a');
    std::shared_ptr<const Manifest> manifest_ = test::manifest("1.0.0", {slow_});
};

TEST_F(DownloadControl, StartingAJobRaisesTheNumberAndCancellingItWaitsForItsThread) {
    start_download(h_.session(), {slow_}, manifest_);
    EXPECT_EQ(h_->jobId, 1u);
    EXPECT_EQ(h_->jobState, JobState::downloading);
    EXPECT_TRUE(h_->downloadJob);
    EXPECT_EQ(h_->downloadManifest, manifest_);
    // The job starts with nothing done and a total of 1000, the size of slow_.
    EXPECT_EQ(h_->progress, (DownloadAmounts{0, 1000, 0}));
    EXPECT_EQ(h_.starter().started(), 1u);

    cancel_job(h_.session());
    // An empty task set after cancel_job shows the download thread has been joined, not just told
    // to stop.
    EXPECT_EQ(h_->tasks->size(), 0u);  // its thread has been joined
    EXPECT_EQ(h_->jobId, 2u);
    EXPECT_FALSE(h_->downloadJob);
    EXPECT_FALSE(h_->downloadManifest);
    EXPECT_EQ(h_->jobState, JobState::idle);
    EXPECT_EQ(h_->progress, (DownloadAmounts{0, 1000, 0}));  // a pause shows how far it got

    // The job's own last word carries its old number and changes nothing.
    const auto done = h_.next<DownloadFinished>();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->jobId, 1u);
    ASSERT_FALSE(done->result);
    EXPECT_EQ(done->result.error().kind, DownloadErrorKind::cancelled);
    h_.step(*done);
    EXPECT_EQ(h_->jobState, JobState::idle);
    EXPECT_FALSE(h_->errorText);
    EXPECT_EQ(h_->progress, (DownloadAmounts{0, 1000, 0}));
}

// A progress already held, here 450 of 1000, is not reset by starting a job, so a resumed download
// shows where it stood.
TEST_F(DownloadControl, AHeldProgressIsKeptWhenAJobStarts) {
    h_->progress = DownloadAmounts{450, 1000, 0};
    start_download(h_.session(), {slow_}, manifest_);
    EXPECT_EQ(h_->progress, (DownloadAmounts{450, 1000, 0}));
    // Cancelled so the hanging request's thread is joined before the harness goes.
    cancel_job(h_.session());
}

// With the starter refusing, the state still says downloading until the self-posted report is
// handled.
TEST_F(DownloadControl, AJobThatCannotStartEndsAsAFailedDownload) {
    h_.starter().refuse(true);
    start_download(h_.session(), {slow_}, manifest_);
    EXPECT_EQ(h_->jobState, JobState::downloading);
    EXPECT_FALSE(h_->downloadJob);  // there is no thread to cancel

    const auto done = h_.next<DownloadFinished>();
    ASSERT_TRUE(done);
    // The report is a request failure carrying job number 1, the number the refused job was given.
    EXPECT_EQ(*done, (DownloadFinished{Err{DownloadError::request_failed()}, 1}));
    h_.step(*done);
    EXPECT_EQ(h_->jobState, JobState::idle);
    // Unlike a cancel, a failed download clears the progress.
    EXPECT_FALSE(h_->progress);
    EXPECT_EQ(h_->errorText, connection_error_text());
    // The error text stops the follow-up step from trying again at once.
    EXPECT_EQ(h_.starter().started(), 0u);
}

// Each case starts at job number 7 with a manifest and progress set; only a running download
// becomes idle, while applying and moving are left as they were.
TEST(CancelJob, WithNoJobRunningStillRaisesTheNumberAndLeavesOtherJobsAlone) {
    struct Case {
        JobState before;
        JobState after;
    };
    for (const Case c :
         {Case{JobState::idle, JobState::idle}, Case{JobState::applying, JobState::applying},
          Case{JobState::moving, JobState::moving}, Case{JobState::downloading, JobState::idle}}) {
        SessionHarness h;
        h->jobState = c.before;
        h->jobId = 7;
        h->downloadManifest = test::manifest("1.0.0", {});
        h->progress = DownloadAmounts{1, 2, 3};
        cancel_job(h.session());
        // The number rises from 7 to 8 in every case, idle included.
        EXPECT_EQ(h->jobId, 8u);
        EXPECT_FALSE(h->downloadManifest);
        EXPECT_EQ(h->jobState, c.after);
        EXPECT_EQ(h->progress, (DownloadAmounts{1, 2, 3}));
    }
}

// Cases: nothing installed gives false with no host call even though the host would say in use;
// installed asks once and returns the host's answer.
TEST(CheckGameRunning, AsksTheHostOnlyWhenAGameIsInstalled) {
    struct Case {
        bool installed;
        bool in_use;
        bool answer;
        int calls;
    };
    for (const Case c :
         {Case{false, true, false, 0}, Case{true, true, true, 1}, Case{true, false, false, 1}}) {
        SessionHarness h;
        if (c.installed) h->installed = test::installed(test::manifest("1.0.0", {}));
        h.host().gameRunning = c.in_use;
        // gameRunning is preset to the opposite of the expected answer, so the check must actually
        // write it.
        h->gameRunning = !c.answer;
        EXPECT_EQ(check_game_running(h.session()), c.answer);
        EXPECT_EQ(h->gameRunning, c.answer);
        EXPECT_EQ(h.host().gameChecks.load(), c.calls);
    }
}

// The host receives a manifest cut down from the installed record; of the two entries only
// Game.exe reaches it.
TEST(CheckGameRunning, AsksAboutTheProgramsOfTheInstalledRecordCutOncePerRecord) {
    SessionHarness h;
    std::vector<std::vector<std::string>> asked;
    h->hostOps.isGameFileInUse = [&](const std::filesystem::path&, const Manifest& m) {
        std::vector<std::string> paths;
        for (const FileEntry& e : m.files) paths.push_back(e.path);
        asked.push_back(std::move(paths));
        return false;
    };
    h->installed = test::installed(test::manifest(
        "1.0.0", {test::entry("data/a.pak", 1, 'a'), test::entry("Game.exe", 2, 'b')}));
    EXPECT_FALSE(check_game_running(h.session()));
    // The cut is kept, and a second call with the same record reuses it unchanged.
    const std::optional<Manifest> first_cut = h->installedPrograms;
    EXPECT_FALSE(check_game_running(h.session()));
    // The cut belongs to the record it was made from.
    EXPECT_EQ(h->programsOf, h->installed);
    EXPECT_EQ(h->installedPrograms, first_cut);

    // A new record (a reload after an apply) is cut afresh.
    h->installed = test::installed(test::manifest(
        "1.0.1", {test::entry("Launcher.exe", 3, 'c'), test::entry("data/b.pak", 4, 'd')}));
    // A new installed record is cut afresh: of its two entries only Launcher.exe is passed on.
    EXPECT_FALSE(check_game_running(h.session()));
    EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{
                         {"Game.exe"}, {"Game.exe"}, {"Launcher.exe"}}));
    EXPECT_EQ(h->installedPrograms->build, "1.0.1");
}

// Worked cases: 1000 MiB with 400 staged needs 2000 − 400 = 1600 MiB; staging more than twice
// gives 0; kMax/2 doubles exactly to kMax − 1; kMax/2 + 1 would pass the top and gives kMax; for
// kMax with 5 staged the doubling is held at kMax and the 5 staged still come off, giving kMax −
// 5.
TEST(NeededBytes, TwiceTheDownloadLessWhatIsStagedWithoutWrappingAround) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t download;
        std::uint64_t staged;
        std::uint64_t needed;
    };
    for (const Case c : {Case{1000 * kMiB, 400 * kMiB, 1600 * kMiB}, Case{1000, 2000, 0},
                         Case{1000, 2500, 0}, Case{0, 0, 0}, Case{kMax / 2, 0, kMax - 1},
                         Case{kMax / 2 + 1, 0, kMax}, Case{kMax, 5, kMax - 5}}) {
        EXPECT_EQ(needed_bytes(c.download, c.staged), c.needed) << c.download << " " << c.staged;
    }
}

// Only aaaa (300) and bbbb.part (45) count, 345 in all; the 1000 bytes inside the subfolder and
// the 5000 behind the link are left out.
TEST(StagedBytes, CountsOnlyTheRegularFilesStandingDirectlyInTheFolder) {
    test::TempFolder tmp;
    const fs::path staging = tmp.path() / "staging";
    test::write_test_file(staging / "aaaa", std::string(300, 'a'));
    test::write_test_file(staging / "bbbb.part", std::string(45, 'b'));
    test::write_test_file(staging / "folder" / "inside", std::string(1000, 'c'));
    test::write_test_file(tmp.path() / "elsewhere", std::string(5000, 'd'));
    fs::create_symlink(tmp.path() / "elsewhere", staging / "link");
    EXPECT_EQ(staged_bytes(staging), 345u);

    // A staging folder that does not exist sums to 0.
    EXPECT_EQ(staged_bytes(tmp.path() / "missing"), 0u);
    // A link in place of the staging folder is not listed through.
    fs::create_directory_symlink(staging, tmp.path() / "linked");
    // The linked path gives 0 although the real folder behind it holds 345 bytes.
    EXPECT_EQ(staged_bytes(tmp.path() / "linked"), 0u);
}

// The record in which every guard of the follow-up step passes: a published build that is not
// installed, and the install asked for. The game folder is not a full path, so a step that got
// as far as the folder check would show its text.
void let_everything_pass(Session& s) {
    s.settings.gameFolder = "relative/game";
    // With nothing installed, build 1.1.0 is always ahead of the installed state.
    s.latestManifest = test::manifest("1.1.0", {test::entry("a", 10, 'a')});
    s.wantsInstall = true;
}

// Each case breaks one guard of an otherwise passing record; for each, the step must change
// neither the job state nor the error text, and start nothing.
TEST(FollowUp, ChecksItsGuardsOnTheRecordBeforeTouchingAnyFile) {
    const auto installed_latest = [](Session& s) {
        s.installed = test::installed(s.latestManifest);
    };
    struct Case {
        const char* what;
        std::function<void(Session&)> change;
    };
    const std::vector<Case> cases = {
        {"a job runs", [](Session& s) { s.jobState = JobState::repairing; }},
        {"the game runs", [](Session& s) { s.gameRunning = true; }},
        {"paused", [](Session& s) { s.paused = true; }},
        {"paused, even with an interrupted apply",
         [](Session& s) {
             s.paused = true;
             Installed record;
             record.applying = *s.latestManifest;
             s.installed = std::make_shared<const Installed>(record);
         }},
        {"nothing installed, no install asked for", [](Session& s) { s.wantsInstall = false; }},
        {"nothing published", [](Session& s) { s.latestManifest = nullptr; }},
        {"the published build is installed", installed_latest},
        {"an error text, even with an interrupted apply",
         [](Session& s) {
             s.errorText = "earlier";
             Installed record;
             record.applying = *s.latestManifest;
             s.installed = std::make_shared<const Installed>(record);
         }},
    };
    for (const Case& c : cases) {
        SessionHarness h;
        let_everything_pass(h.session());
        c.change(h.session());
        const JobState before = h->jobState;
        const auto error_before = h->errorText;
        follow_up(h.session());
        EXPECT_EQ(h->jobState, before) << c.what;
        EXPECT_EQ(h->errorText, error_before) << c.what;
        EXPECT_EQ(h.starter().started(), 0u) << c.what;
    }

    // With every guard passing, the step does reach the folder check.
    SessionHarness h;
    let_everything_pass(h.session());
    follow_up(h.session());
    EXPECT_EQ(h->errorText, folder_problem_text({FolderCheckKind::notAbsolute}));
    EXPECT_EQ(h->jobState, JobState::idle);
    EXPECT_EQ(h.starter().started(), 0u);
}

TEST(FollowUp, FinishesAnInterruptedApplyFirstAndFetchesWhatItLacks) {
    SessionHarness h;
    const auto old_build = test::manifest("1.0.0", {test::entry("a.pak", 10, 'a')});
    const auto new_build =
        test::manifest("1.1.0", {test::entry("a.pak", 10, 'a'), test::entry("b.pak", 20, 'b'),
                                 test::entry("c.pak", 22, 'c')});
    Installed record;
    record.manifest = *old_build;
    record.applying = *new_build;
    // The record is written to the game folder and then read back, so the step sees it just as it
    // would after a restart.
    ASSERT_TRUE(save_installed(h.game(), record));
    reload_installed(h.session());
    h->latestManifest = old_build;  // no update known: the apply comes first all the same

    // The interrupted apply is resumed even though the published build is the old one.
    follow_up(h.session());
    EXPECT_EQ(h->jobState, JobState::applying);
    EXPECT_EQ(h.starter().started(), 1u);

    // The job ran for real: neither new file is staged or in place.
    const auto missing = h.next<FilesMissing>();
    ASSERT_TRUE(missing);
    // The apply finds b.pak and c.pak missing, the two files a.pak does not cover.
    ASSERT_EQ(missing->files.size(), 2u);
    // The first missing file's request hangs, so the download started by step keeps running.
    h.files.route("/game/files/" + missing->files[0].sha256, Reply::never_answers());
    h.step(*missing);
    EXPECT_EQ(h->jobState, JobState::downloading);
    // The total is 20 + 22 = 42 bytes, the two missing files.
    EXPECT_EQ(h->progress, (DownloadAmounts{0, 42, 0}));
    ASSERT_TRUE(h->downloadManifest);
    // The download's manifest is the interrupted build, so its success leads back to that apply.
    EXPECT_EQ(*h->downloadManifest, *new_build);
    cancel_job(h.session());
}

TEST(FollowUp, AsksTheFolderForTwiceTheDownloadLessWhatIsStaged) {
    // 1000 MiB to fetch into a 1700 MiB disk. Staged files are sparse: their sizes count, the
    // disk stays empty.
    struct Case {
        std::uint64_t staged;
        bool fits;
    };
    // A 1000 MiB download needs 2000 MiB less what is staged: 400 staged gives 1600, within the
    // 1700 MiB disk; 200 staged gives 1800, which does not fit.
    for (const Case c : {Case{400 * kMiB, true}, Case{200 * kMiB, false}}) {
        SessionHarness h;
        auto disk = test::ScopedMount::tmpfs(h.game(), "size=1700m");
        // Mounting a sized disk needs permissions the test cannot assume, so without them the test
        // is skipped.
        if (!disk) GTEST_SKIP() << "mounting is not allowed here";
        const fs::path staging = staging_folder(h.game());
        fs::create_directories(staging);
        { std::ofstream(staging / "left-over"); }
        fs::resize_file(staging / "left-over", c.staged);

        const FileEntry big = test::entry("world.pak", 1000 * kMiB, 'e');
        h.files.route("/game/files/" + big.sha256, Reply::never_answers());
        h->latestManifest = test::manifest("1.0.0", {big});
        h->wantsInstall = true;
        // A held progress from an earlier plan, with a different total and a third field of 77.
        h->progress = DownloadAmounts{450 * kMiB, 2000 * kMiB, 77};

        follow_up(h.session());
        if (c.fits) {
            EXPECT_FALSE(h->errorText);
            EXPECT_EQ(h->jobState, JobState::downloading);
            // The held amount is kept, within the new plan's total, until the job reports.
            EXPECT_EQ(h->progress, (DownloadAmounts{450 * kMiB, 1000 * kMiB, 0}));
            cancel_job(h.session());
        } else {
            ASSERT_TRUE(h->errorText);
            // Only the start of the text is compared; rfind at position 0 checks that it begins
            // with the needed and free amounts.
            EXPECT_EQ(h->errorText->rfind("The game needs 1.8 GB of free space and this drive has "
                                          "1.7 GB",
                                          0),
                      0u)
                << *h->errorText;
            EXPECT_EQ(h->jobState, JobState::idle);
            EXPECT_EQ(h.starter().started(), 0u);
        }
    }
}

// Staged entries named by a needed hash are kept with any .part suffixes, even doubled; an entry
// for a hash the plan no longer needs goes, a link goes as its own entry, and a subfolder with its
// contents is left alone.
TEST(CleanStaging, KeepsWhatTheNewPlanNeedsAndDeletesTheRest) {
    SessionHarness h;
    const FileEntry needed = test::entry("a.pak", 3, 'a');
    const std::string gone(64, 'b');
    h->latestManifest = test::manifest("1.1.0", {needed});
    const fs::path staging = staging_folder(h.game());
    for (const std::string& name :
         {needed.sha256, needed.sha256 + ".part", needed.sha256 + ".part.part", gone + ".part"}) {
        test::write_test_file(staging / name, "x");
    }
    test::write_test_file(staging / "folder" / "inside", "x");
    test::write_test_file(h.root() / "outside", "kept");
    fs::create_symlink(h.root() / "outside", staging / (gone + ".link"));

    clean_staging(h.session());
    EXPECT_EQ(test::list_tree(staging),
              (std::vector<std::string>{needed.sha256, needed.sha256 + ".part",
                                        needed.sha256 + ".part.part", "folder/", "folder/inside"}));
    // The link went as an entry of its own; what it pointed to is untouched.
    EXPECT_EQ(test::read_test_file(h.root() / "outside"), "kept");
}

// The staging folder itself is a link to another folder, and the file there must survive the
// clean.
TEST(CleanStaging, NeverDeletesThroughALinkInPlaceOfTheStagingFolder) {
    SessionHarness h;
    h->latestManifest = test::manifest("1.1.0", {test::entry("a.pak", 3, 'a')});
    test::write_test_file(h.root() / "elsewhere" / "precious", "kept");
    // The parent is made first so the link can be created where the staging folder would be.
    fs::create_directories(staging_folder(h.game()).parent_path());
    fs::create_directory_symlink(h.root() / "elsewhere", staging_folder(h.game()));
    clean_staging(h.session());
    EXPECT_EQ(test::read_test_file(h.root() / "elsewhere" / "precious"), "kept");
}

// For each kind of task or job, a refused start must post exactly one report of the kind that job
// ends with, and leave no file job recorded.
TEST(FileJobs, AJobThatCannotStartReportsItsFailure) {
    struct Case {
        const char* what;
        std::function<void(Session&)> start;
        std::function<bool(const SessionMsg&)> reported;
    };
    const auto failed = [](const InstallResult& r) {
        return !r && r.error().kind == InstallErrorKind::failed;
    };
    const std::vector<Case> cases = {
        {"apply", [](Session& s) { start_apply_job(s, *test::manifest("1.0.0", {})); },
         [&](const SessionMsg& m) { return failed(std::get<ApplyFinished>(m).result); }},
        {"interrupted apply", [](Session& s) { start_finish_interrupted_apply(s); },
         [&](const SessionMsg& m) { return failed(std::get<ApplyFinished>(m).result); }},
        {"verify", [](Session& s) { start_verify_job(s); },
         [](const SessionMsg& m) { return std::get<VerifyFinished>(m).damaged.empty(); }},
        {"move", [](Session& s) { start_move_job(s, "/elsewhere/Quarn"); },
         [&](const SessionMsg& m) {
             const auto& moved = std::get<MoveFinished>(m);
             // The move report also names the target folder it was asked for.
             return failed(moved.result) && moved.folder == "/elsewhere/Quarn";
         }},
        {"uninstall", [](Session& s) { start_uninstall_job(s); },
         [&](const SessionMsg& m) { return failed(std::get<UninstallFinished>(m).result); }},
        {"status", [](Session& s) { start_status_task(s, *parse_url("http://127.0.0.1:1/")); },
         [](const SessionMsg& m) { return !std::get<StatusFetched>(m).status; }},
        {"news", [](Session& s) { start_news_task(s, *parse_url("http://127.0.0.1:1/")); },
         [](const SessionMsg& m) { return !std::get<NewsFetched>(m).posts; }},
        {"launch",
         [](Session& s) {
             // The launch job needs an installed build to start the game from.
             s.installed = test::installed(test::manifest("1.0.0", {}));
             start_launch_job(s, Config{"https://api.example/", "eu.example:7000"});
         },
         [](const SessionMsg& m) { return !std::get<LaunchFinished>(m).result; }},
    };
    for (const Case& c : cases) {
        SessionHarness h;
        h.starter().refuse(true);
        c.start(h.session());
        auto message = h.receiver().try_receive();
        ASSERT_TRUE(message) << c.what;
        EXPECT_TRUE(c.reported(*message)) << c.what;
        EXPECT_FALSE(h->fileJob) << c.what;
        // A second receive finding nothing shows the report was posted once.
        EXPECT_FALSE(h.receiver().try_receive()) << c.what;
    }
}

// A job whose work throws on the way (here a host operation that throws) still ends with its
// failure report, exactly one, and the bar leaves the job for the failure's text.
TEST(FileJobs, AJobWhoseWorkThrowsEndsWithOneFailureReport) {
    // Each throwing host operation still returns a value after calling this, only so it matches
    // the operation's type; the return is never reached.
    const auto throws = [] { throw std::runtime_error("out of memory, say"); };
    struct Case {
        const char* what;
        std::function<void(SessionHarness&)> start;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"apply",
         [&](SessionHarness& h) {
             h->hostOps.installFromStaging = [&](const fs::path&, const Manifest&) {
                 throws();
                 return InstallResult{};
             };
             // The job state is set first, as callers must before starting a job, so the test can
             // see the report move it back to idle.
             h->jobState = JobState::applying;
             start_apply_job(h.session(), *test::manifest("1.1.0", {}));
         },
         std::string(install_error_text(InstallErrorKind::failed))},
        {"launch, starting the game",
         [&](SessionHarness& h) {
             h->hostOps.startGame = [&](const fs::path&, const Manifest&, const Config&) {
                 throws();
                 return OsResult{};
             };
             h->installed = test::installed(test::manifest("1.0.0", {}));
             h->jobState = JobState::launching;
             start_launch_job(h.session(), Config{"https://api.example/", "eu.example:7000"});
         },
         std::string(game_start_error_text())},
        {"launch, asking about the runtime",
         [&](SessionHarness& h) {
             h->hostOps.isPrereqMissing = [&] {
                 throws();
                 return true;
             };
             Manifest with_prereq = *test::manifest("1.0.0", {});
             // A prerequisite on the installed build makes the launch job ask isPrereqMissing, the
             // operation that throws in this case.
             with_prereq.prereq = Prereq{"vc.exe", std::string(64, 'a')};
             h->installed = test::installed(std::make_shared<const Manifest>(with_prereq));
             h->jobState = JobState::launching;
             start_launch_job(h.session(), Config{"https://api.example/", "eu.example:7000"});
         },
         std::string(game_start_error_text())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionHarness h;
        c.start(h);
        // Waits up to 30 s for the job's report.
        auto message = h.receiver().receive_until(std::chrono::steady_clock::now() + 30s);
        ASSERT_TRUE(message) << "the job ended without a report";
        // Shutting the task set down waits for the job's thread, so an empty receive afterwards
        // proves no second report is still on its way.
        h->tasks->shutdown();  // the job's thread has ended: nothing more can come
        EXPECT_FALSE(h.receiver().try_receive()) << "exactly one report";
        h.step(std::move(*message));
        EXPECT_EQ(h->jobState, JobState::idle);
        // The error text is the one that belongs to the job: the install failure text for the
        // apply, the game start text for both launch cases.
        EXPECT_EQ(h->errorText, c.text);
        // The last state published to the view shows an error bar, not the ended job.
        EXPECT_EQ(bar_kind(h.published.back().bar), BarKind::error);
    }
}

}  // namespace
}  // namespace quarn
