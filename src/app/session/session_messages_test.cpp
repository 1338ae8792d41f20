// What each report that reaches the session does to its record, its settings file and the
// snapshots it publishes.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/session/job_control.h"
#include "app/session/session_harness_test_util.h"
#include "app/session/session_loop.h"
#include "app/session/texts.h"
#include "support/game_files.h"
#include "updater/installed.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Reply;
using test::SessionHarness;

// The installed build of most tests: an executable and a 5000-byte world file; the whole world
// file is what a repair of it fetches.
const std::vector<test::GameFile> kGame = {
    {"Game.exe", "MZ the game"},
    {"data/world.pak", std::string(5000, 'w')},
};
// The next build: the executable changes to 19 bytes, the world file stays the same and can be
// kept, and a 5-byte sea file is new. A plan from kGame to this build therefore fetches 19 + 5 =
// 24 bytes, the total that several tests expect.
const std::vector<test::GameFile> kNextGame = {
    {"Game.exe", "MZ the game, faster"},
    {"data/world.pak", std::string(5000, 'w')},
    {"data/sea.pak", "waves"},
};

// A host error of the given kind, httpStatus by default, for the stages of a check report that did
// not succeed.
HostError failed(HostError::Kind kind = HostError::Kind::httpStatus) {
    return HostError::of(kind);
}

// A check report whose configuration stage failed and whose manifest stage delivered the manifest
// under the given sequence. It carries no notes and is not forced, so tests set `configResult`,
// `notes` or `forced` afterwards where they need them. The manifest path text is the same for
// every sequence.
CheckFinished build_published(const Manifest& manifest, std::uint64_t sequence = 1) {
    return CheckFinished{
        Err{failed()},
        std::pair{Latest{sequence, manifest.build, "game/manifests/1.json"}, manifest},
        std::nullopt, false};
}

// Installs a build as a finished install would: files on disk, a record whose stamps are taken
// from those files (so none counts as edited), and the record read back into the session.
// EXPECT_TRUE is used instead of ASSERT_TRUE because gtest's ASSERT macros only work in functions
// that return void.
std::shared_ptr<const Manifest> install_game(SessionHarness& h,
                                             const std::vector<test::GameFile>& files = kGame) {
    const Manifest manifest = test::make_manifest("1.0.0", 1, files);
    test::write_game(h.game(), files);
    Installed record;
    record.manifest = manifest;
    record.files = stamp_files(h.game(), manifest.files);
    EXPECT_TRUE(save_installed(h.game(), record));
    // Without this, the session would keep the record it read before the files were written.
    reload_installed(h.session());
    return std::make_shared<const Manifest>(manifest);
}

// A server answer that says the world is online with the build.
void online(SessionHarness& h, const std::string& build) {
    // Online, 3 of 100 players, running `build`; tests use it to set the server's build beside the
    // installed one.
    h->status = ServerStatus{true, 3, 100, "Quarn", build};
}

// Tests that the configuration and the highest sequence are kept, and that only changed values are
// saved.
TEST(CheckFinishedMessage, KeepsTheConfigurationAndTheSequenceAndSavesOnlyWhatChanged) {
    SessionHarness h;
    const Config config{"https://api.quarn-game.net/", "eu.quarn-game.net:7000"};
    const Manifest manifest = test::make_manifest("1.0.0", 5, kGame);
    // Set beforehand so that the report can be seen clearing it.
    h->checkInFlight = true;
    h.step(
        CheckFinished{config, std::pair{Latest{5, "1.0.0", "m"}, manifest}, std::nullopt, false});
    EXPECT_TRUE(h->checked);
    EXPECT_FALSE(h->checkInFlight);
    // The settings the harness last saw written, if any.
    auto saved = h.saved();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->config, config);
    EXPECT_EQ(saved->highestSequence, 5u);

    // The same again: nothing to save. An older sequence does not lower the highest.
    h.forget_saved();
    // Same configuration, lower sequence (3 after 5): nothing to save, and the highest stays at 5.
    h.step(
        CheckFinished{config, std::pair{Latest{3, "1.0.0", "m"}, manifest}, std::nullopt, false});
    EXPECT_FALSE(h.saved());
    EXPECT_EQ(h->settings.highestSequence, 5u);

    // A failed stage changes nothing of what the other stages brought.
    h.step(CheckFinished{Err{failed(HostError::Kind::requestFailed)},
                         Err{failed(HostError::Kind::badSignature)}, std::nullopt, false});
    EXPECT_EQ(h->settings.config, config);
    ASSERT_TRUE(h->latestManifest);
    EXPECT_EQ(*h->latestManifest, manifest);
    // A check whose stages failed puts no error text on the bar.
    EXPECT_FALSE(h->errorText);
    EXPECT_FALSE(h.saved());
}

// Tests that notes are replaced when a check brings them and kept otherwise.
TEST(CheckFinishedMessage, ReplacesTheNotesWhenTheyCame) {
    SessionHarness h;
    const Notes notes{{BuildNotes{"1.0.0", "2026-11-10", 10, {"A sea"}, {}, {}}}};
    // Notes delivered even though both other stages failed: each stage counts on its own.
    h.step(CheckFinished{Err{failed()}, Err{failed()}, notes, false});
    EXPECT_EQ(*h->notes, notes.builds);
    ASSERT_FALSE(h.published.empty());
    EXPECT_EQ(*h.published.back().notes, notes.builds);
    // Notes that did not come leave the old ones.
    h.step(CheckFinished{Err{failed()}, Err{failed()}, std::nullopt, false});
    EXPECT_EQ(*h->notes, notes.builds);
}

// Tests that a manifest equal to the one being downloaded changes nothing.
TEST(CheckFinishedMessage, TheSameManifestAgainLeavesTheDownloadAlone) {
    SessionHarness h;
    const Manifest manifest = test::make_manifest("1.0.0", 1, kGame);
    // File requests that never answer keep the download in flight, so its state can be looked at.
    for (const FileEntry& e : manifest.files) {
        h.files.route("/game/files/" + e.sha256, Reply::never_answers());
    }
    // With nothing installed, the wish to install is what turns the published build into a
    // download.
    h->wantsInstall = true;
    h.step(build_published(manifest));
    ASSERT_EQ(h->jobState, JobState::downloading);
    const std::uint64_t job = h->jobId;
    // A staged file that no plan needs. A new plan would clean it away (as the next test shows),
    // so finding it afterwards shows that no new plan started.
    test::write_test_file(staging_folder(h.game()) / "unneeded.part", "x");

    h.step(build_published(manifest));
    // The same job id: the running download was neither cancelled nor started again.
    EXPECT_EQ(h->jobId, job);
    EXPECT_EQ(h->jobState, JobState::downloading);
    EXPECT_TRUE(fs::exists(staging_folder(h.game()) / "unneeded.part"));
    // Ends the download whose requests never answer before the harness is torn down.
    cancel_job(h.session());
}

// Tests that a newer manifest during a download cancels it, cleans staging and starts the new
// plan.
TEST(CheckFinishedMessage, ANewManifestDuringADownloadCancelsCleansAndStartsTheNewPlan) {
    SessionHarness h;
    install_game(h);
    const Manifest first = test::make_manifest("1.1.0", 2, kNextGame);
    std::vector<test::GameFile> third_files = kNextGame;
    // The third build differs from the first only in the sea file, which is still 5 bytes
    // ("storm").
    third_files[2].content = "storm";
    const Manifest third = test::make_manifest("1.2.0", 3, third_files);
    for (const Manifest* m : {&first, &third}) {
        for (const FileEntry& e : m->files) {
            h.files.route("/game/files/" + e.sha256, Reply::never_answers());
        }
    }
    // Sequence 2: newer than the installed sequence 1, so the download of this build starts.
    h.step(build_published(first, 2));
    ASSERT_EQ(h->jobState, JobState::downloading);
    const std::uint64_t job = h->jobId;
    // What the first plan staged: the new executable stays needed, the sea does not.
    const fs::path staging = staging_folder(h.game());
    test::write_test_file(staging / (first.files[0].sha256 + ".part"), "MZ");
    test::write_test_file(staging / (first.files[2].sha256 + ".part"), "wav");
    // Nonzero amounts, so that the restart can be seen setting them back.
    h->progress = DownloadAmounts{4, 24, 100};

    h.step(build_published(third, 3));
    // Cancelled and awaited (one number), then started again by the follow-up step (another).
    EXPECT_EQ(h->jobId, job + 2);
    EXPECT_EQ(h->jobState, JobState::downloading);
    ASSERT_TRUE(h->downloadManifest);
    EXPECT_EQ(*h->downloadManifest, third);
    // 19 bytes of executable and 5 of the new sea file make 24 to fetch. The count starts again
    // from zero even though a partial executable is kept.
    EXPECT_EQ(h->progress, (DownloadAmounts{0, 19 + 5, 0}));
    // The executable's partial file stays because the third plan needs the same hash. The old sea
    // file's partial goes because the third sea file has another hash.
    EXPECT_EQ(test::list_tree(staging),
              (std::vector<std::string>{first.files[0].sha256 + ".part"}));
    cancel_job(h.session());
}

// Tests that the report of play's forced check starts the game only while the bar still shows the
// game as ready to play.
TEST(CheckFinishedMessage, TheForcedCheckStartsTheGameOnlyWhenTheBarIsStillReady) {
    struct Case {
        const char* what;
        // Builds the forced report from the installed manifest.
        std::function<CheckFinished(const Manifest& installed)> report;
        // Whether the settings hold a configuration before Play.
        bool config;
        bool launched;
        // The error text expected on the bar afterwards, if any.
        std::optional<std::string> error;
    };
    const Config config{"https://api.quarn-game.net/", "eu.quarn-game.net:7000"};
    const std::vector<Case> cases = {
        {"ready",
         [](const Manifest& m) {
             auto r = build_published(m);
             r.forced = true;
             return r;
         },
         true, true, std::nullopt},
        {"the check failed, still ready",
         [](const Manifest&) {
             // Both stages failed, with the last field marking the report as forced. The session
             // keeps what it knew, so the bar is still ready and the game starts.
             return CheckFinished{Err{failed(HostError::Kind::requestFailed)},
                                  Err{failed(HostError::Kind::requestFailed)}, std::nullopt, true};
         },
         true, true, std::nullopt},
        {"a new build was found",
         [](const Manifest&) {
             // A newer build published under sequence 2: the bar is no longer ready, so the play
             // request ends without launching.
             auto r = build_published(test::make_manifest("1.1.0", 2, kNextGame), 2);
             r.forced = true;
             return r;
         },
         true, false, std::nullopt},
        {"ready without a configuration",
         [](const Manifest& m) {
             // The same ready report, but with no configuration to hand to the game: the request
             // ends with the game-start error text.
             auto r = build_published(m);
             r.forced = true;
             return r;
         },
         false, false, std::string(game_start_error_text())},
    };
    for (const Case& c : cases) {
        SessionHarness h;
        const auto installed = install_game(h);
        h->latestManifest = installed;
        h->checked = true;
        if (c.config) h->settings.config = config;
        // The server runs the installed build, so nothing stands between Play and the launch but
        // the forced check.
        online(h, "1.0.0");
        // Play sets the job to launching, marks a play pending and starts the forced check.
        h.command(cmd::Play{});
        ASSERT_EQ(h->jobState, JobState::launching) << c.what;
        ASSERT_TRUE(h->playPending) << c.what;
        // Let the started forced check go; the test plays its report.
        ASSERT_TRUE(h.next<CheckFinished>()) << c.what;

        h.step(c.report(*installed));
        EXPECT_FALSE(h->playPending) << c.what;
        EXPECT_EQ(h->errorText, c.error) << c.what;
        if (!c.launched) {
            EXPECT_NE(h->jobState, JobState::launching) << c.what;
            continue;
        }
        EXPECT_EQ(h->jobState, JobState::launching) << c.what;
        // Drives the session until the launch job's report has been served.
        h.run_until<LaunchFinished>();
        const auto starts = h.host().starts();
        ASSERT_EQ(starts.size(), 1u) << c.what;
        EXPECT_EQ(starts[0].folder, h.game());
        EXPECT_EQ(starts[0].exe, "Game.exe");
        // The configuration the game was started with is the one from the settings.
        EXPECT_EQ(starts[0].config, config);
        EXPECT_EQ(h->jobState, JobState::idle);
        EXPECT_TRUE(h->gameRunning);
        EXPECT_EQ(bar_kind(h.published.back().bar), BarKind::gameRunning);
    }
}

// Two checks under way at once (the forced one of play beside an ordinary one): the one that
// started first reports last, with a build older than the one already taken. Nothing of it is
// kept: the newer download goes on with what it staged, and the configuration and notes that
// came with the newer build stay.
TEST(CheckFinishedMessage, AReportOfAnOlderBuildThanOneTakenIsDropped) {
    SessionHarness h;
    install_game(h);
    const Manifest older = test::make_manifest("1.1.0", 2, kNextGame);
    std::vector<test::GameFile> newer_files = kNextGame;
    newer_files[2].content = "storm";
    const Manifest newer = test::make_manifest("1.2.0", 3, newer_files);
    for (const Manifest* m : {&older, &newer}) {
        for (const FileEntry& e : m->files) {
            h.files.route("/game/files/" + e.sha256, Reply::never_answers());
        }
    }
    const Config config{"https://api.quarn-game.net/", "eu.quarn-game.net:7000"};
    const Notes notes{{BuildNotes{"1.2.0", "2026-11-10", 10, {"A storm"}, {}, {}}}};
    // The newer report carries its own configuration and notes, so the test can show that the
    // older report does not overwrite them.
    CheckFinished newer_report = build_published(newer, 3);
    newer_report.configResult = config;
    newer_report.notes = notes;
    h.step(std::move(newer_report));
    ASSERT_EQ(h->jobState, JobState::downloading);
    const std::uint64_t job = h->jobId;
    const fs::path staging = staging_folder(h.game());
    // What the newer plan staged; a kept older report would have cleaned or replaced it.
    test::write_test_file(staging / (newer.files[0].sha256 + ".part"), "MZ");
    test::write_test_file(staging / (newer.files[2].sha256 + ".part"), "sto");
    h->progress = DownloadAmounts{5, 24, 100};

    // The older report still ends the check in flight and counts as a finished check, even though
    // its contents are dropped.
    h->checkInFlight = true;
    CheckFinished older_report = build_published(older, 2);
    older_report.configResult = Config{"https://old.quarn-game.net/", "old.quarn-game.net:7000"};
    // Empty notes, which would have replaced the newer ones if this report had been kept.
    older_report.notes = Notes{};
    h.step(std::move(older_report));
    EXPECT_TRUE(h->checked);
    EXPECT_FALSE(h->checkInFlight);
    ASSERT_TRUE(h->latestManifest);
    EXPECT_EQ(*h->latestManifest, newer);
    EXPECT_EQ(h->jobId, job);
    EXPECT_EQ(h->jobState, JobState::downloading);
    ASSERT_TRUE(h->downloadManifest);
    EXPECT_EQ(*h->downloadManifest, newer);
    // The progress of the running download is left exactly as it was.
    EXPECT_EQ(h->progress, (DownloadAmounts{5, 24, 100}));
    EXPECT_EQ(test::list_tree(staging),
              (std::vector<std::string>{newer.files[0].sha256 + ".part",
                                        newer.files[2].sha256 + ".part"}));
    EXPECT_EQ(h->settings.config, config);
    EXPECT_EQ(*h->notes, notes.builds);
    EXPECT_EQ(h->settings.highestSequence, 3u);
    cancel_job(h.session());
}

// A forced report that is dropped for its older build still ends the play request: the game
// starts when the bar is ready all the same, and otherwise the request goes and the download of
// the newer build starts.
TEST(CheckFinishedMessage, AForcedReportOfAnOlderBuildStillEndsThePlayRequest) {
    struct Case {
        const char* what;
        bool newer_build;  // else the installed build published again under a higher sequence
        bool launched;
    };
    const Config config{"https://api.quarn-game.net/", "eu.quarn-game.net:7000"};
    for (const Case& c : {Case{"a newer build taken meanwhile", true, false},
                          Case{"the same build taken meanwhile", false, true}}) {
        SCOPED_TRACE(c.what);
        SessionHarness h;
        const auto installed = install_game(h);
        h->latestManifest = installed;
        h->checked = true;
        h->settings.config = config;
        online(h, "1.0.0");
        h.command(cmd::Play{});
        ASSERT_EQ(h->jobState, JobState::launching);
        // Takes the real forced check's report off the channel, as in the test above.
        ASSERT_TRUE(h.next<CheckFinished>());

        // What the ordinary check brings under sequence 2: either a newer build or the installed
        // build again.
        const Manifest taken =
            c.newer_build ? test::make_manifest("1.1.0", 2, kNextGame) : *installed;
        for (const FileEntry& e : taken.files) {
            h.files.route("/game/files/" + e.sha256, Reply::never_answers());
        }
        // The ordinary check reports first with sequence 2, and the forced check's report follows
        // with sequence 1, older than what was taken.
        h.step(build_published(taken, 2));
        CheckFinished forced = build_published(*installed, 1);
        forced.forced = true;
        h.step(std::move(forced));

        EXPECT_FALSE(h->playPending);
        EXPECT_FALSE(h->errorText);
        ASSERT_TRUE(h->latestManifest);
        EXPECT_EQ(*h->latestManifest, taken);
        // Only when the taken build is the installed one is the bar still ready, so the game
        // starts. Otherwise the newer build's download starts instead.
        if (c.launched) {
            EXPECT_EQ(h->jobState, JobState::launching);
            h.run_until<LaunchFinished>();
            EXPECT_EQ(h.host().starts().size(), 1u);
            EXPECT_EQ(bar_kind(h.published.back().bar), BarKind::gameRunning);
        } else {
            EXPECT_EQ(h->jobState, JobState::downloading);
            ASSERT_TRUE(h->downloadManifest);
            EXPECT_EQ(*h->downloadManifest, taken);
            EXPECT_TRUE(h.host().starts().empty());
            cancel_job(h.session());
        }
    }
}

// Tests how each online status answer moves the snapshot's last-online time, and how the settings
// file keeps it only about once a minute.
TEST(StatusFetchedMessage, TheSnapshotFollowsEveryOnlineAnswerAndTheFileAboutOnceAMinute) {
    SessionHarness h;
    // The harness's wall clock in milliseconds since the epoch, the unit of `lastOnlineMs`.
    const auto wall_ms = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   h.clock().wall_now().time_since_epoch())
            .count();
    };
    const ServerStatus up{true, 3, 100, "Quarn", "1.0.0"};
    h->statusInFlight = true;
    h.step(StatusFetched{up});
    EXPECT_FALSE(h->statusInFlight);
    EXPECT_EQ(h->status, up);
    const std::int64_t first = wall_ms();
    // The published snapshot takes the time of every online answer, and the first one is also
    // saved.
    EXPECT_EQ(h.published.back().lastOnlineMs, first);
    ASSERT_TRUE(h.saved());
    EXPECT_EQ(h.saved()->lastOnlineMs, first);

    h.forget_saved();
    // 59 999 ms later, the snapshot follows but the file is not written: the saved time is less
    // than a minute old.
    h.clock().advance(59'999ms);
    h.step(StatusFetched{up});
    EXPECT_EQ(h.published.back().lastOnlineMs, wall_ms());
    EXPECT_FALSE(h.saved());
    EXPECT_EQ(h->settings.lastOnlineMs, first);

    // At exactly 60 000 ms after the saved time, it is written again, so a full minute is enough.
    h.clock().advance(1ms);
    h.step(StatusFetched{up});
    ASSERT_TRUE(h.saved());
    EXPECT_EQ(h.saved()->lastOnlineMs, first + 60'000);

    // Offline, or no answer: the time stays, the status follows.
    h.forget_saved();
    h.clock().advance(5min);
    // An offline answer names no build.
    const ServerStatus down{false, 0, 100, "Quarn", std::nullopt};
    h.step(StatusFetched{down});
    EXPECT_EQ(h->status, down);
    // No answer at all clears the status.
    h.step(StatusFetched{std::nullopt});
    EXPECT_FALSE(h->status);
    // Neither offline nor missing answers move the last-online time, and nothing is saved.
    EXPECT_EQ(h->lastOnlineMs, first + 60'000);
    EXPECT_FALSE(h.saved());
}

// Tests that a wall clock before the epoch gives a last-online time of zero.
TEST(StatusFetchedMessage, AClockBeforeNineteenSeventyCountsAsZero) {
    SessionHarness h;
    // Five seconds before the epoch would give a negative count of milliseconds; the session keeps
    // 0 instead.
    h.clock().set_wall(std::chrono::system_clock::time_point(-5s));
    h.step(StatusFetched{ServerStatus{true, 1, 2, "Q", "1.0.0"}});
    EXPECT_EQ(h->lastOnlineMs, 0);
}

// The server runs a build that is neither installed nor a known update: an ordinary check goes
// out at once rather than with the periodic one, once for each build text the status names,
// and only while no update is known and no check runs.
TEST(StatusFetchedMessage, AServerBuildNeitherInstalledNorKnownBringsTheCheckForward) {
    SessionHarness h;
    // Checks started here never finish, so each started check stays in flight for the following
    // steps.
    h.files.route("/config.json", Reply::never_answers());  // the checks started never end
    const auto installed = install_game(h);
    h->latestManifest = installed;
    h->checked = true;
    // The status is online exactly when it names a build.
    const auto status = [](std::optional<std::string> build) {
        return StatusFetched{ServerStatus{build.has_value(), 3, 100, "Quarn", std::move(build)}};
    };
    struct Step {
        const char* what;
        // Adjusts the session before the answer is served.
        std::function<void()> before;
        StatusFetched answer;
        // Whether this answer is expected to start one check.
        bool checks;
    };
    const std::vector<Step> steps = {
        {"the installed build", [] {}, status("1.0.0"), false},
        {"no build", [] {}, status(std::nullopt), false},
        {"a check runs already", [&] { h->checkInFlight = true; }, status("1.0.1"), false},
        {"the same build once no check runs", [&] { h->checkInFlight = false; }, status("1.0.1"),
         true},
        {"that build again", [&] { h->checkInFlight = false; }, status("1.0.1"), false},
        {"another build", [] {}, status("1.0.2"), true},
        {"an update is known",
         [&] {
             h->checkInFlight = false;
             h->latestManifest = test::manifest("1.0.3", {});
             h->paused = true;  // so that the update is not fetched meanwhile
         },
         status("1.0.3"), false},
        {"an update is known, the server ahead of it", [] {}, status("1.0.4"), false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.before();
        const std::size_t started = h.starter().started();
        const bool in_flight = h->checkInFlight;
        // Ten seconds pass between answers, so that `checkDue` shows a check started at this
        // step's own moment.
        h.clock().advance(10s);
        h.step(step.answer);
        EXPECT_EQ(h.starter().started(), started + (step.checks ? 1 : 0));
        if (step.checks) {
            EXPECT_TRUE(h->checkInFlight);
            // The check counts as the ordinary one: the periodic schedule starts again 300 s from
            // now.
            EXPECT_EQ(h->checkDue, h.clock().now() + 300s) << "an ordinary check";
        } else {
            // With no check started, the in-flight flag is what it was before the answer.
            EXPECT_EQ(h->checkInFlight, in_flight);
        }
    }

    // Nothing installed: the status's build is nothing to compare with.
    SessionHarness fresh;
    fresh->checked = true;
    fresh.step(status("1.0.1"));
    EXPECT_EQ(fresh.starter().started(), 0u);
}

// Tests that a news list is kept even when empty, and that a failed fetch marks the news stale.
TEST(NewsFetchedMessage, KeepsTheListEvenEmptyAndMarksAFailureStale) {
    SessionHarness h;
    const std::vector<Post> posts = {Post{"1", "Sea", "Body", "Event", "2026-11-14", std::nullopt}};
    h->newsInFlight = true;
    // A delivered list is kept, cleared from flight and saved as the cached news.
    h.step(NewsFetched{posts});
    EXPECT_FALSE(h->newsInFlight);
    EXPECT_EQ(*h->news, posts);
    ASSERT_TRUE(h.saved());
    EXPECT_EQ(h.saved()->cachedNews, posts);

    // A failed fetch keeps the list shown but marks it stale, also in the published snapshot.
    h.step(NewsFetched{std::nullopt});
    EXPECT_TRUE(h->newsStale);
    EXPECT_EQ(*h->news, posts);
    EXPECT_TRUE(h.published.back().newsStale);

    h.forget_saved();
    // An empty list is a real answer: it replaces the posts, clears the stale mark and is saved as
    // an empty cache.
    h.step(NewsFetched{std::vector<Post>{}});
    EXPECT_TRUE(h->news->empty());
    EXPECT_FALSE(h->newsStale);
    ASSERT_TRUE(h.saved());
    EXPECT_TRUE(h.saved()->cachedNews.empty());
}

// Tests that reports for another job id are dropped whatever job state the session is in.
TEST(DownloadMessages, ReportsOfAnotherJobAreDroppedWhateverRuns) {
    for (const JobState state : {JobState::idle, JobState::downloading, JobState::applying}) {
        SessionHarness h;
        h->jobState = state;
        // The session's current job is 4, so the reports below for job 3 must change nothing.
        h->jobId = 4;
        h->progress = DownloadAmounts{1, 2, 3};
        // A progress report's first field is the job id, and the other three become the session's
        // download amounts.
        h.step(DownloadProgress{ProgressReport{3, 9, 10, 11}});
        h.step(DownloadFinished{Err{DownloadError::disk_full()}, 3});
        EXPECT_EQ(h->jobState, state);
        EXPECT_EQ(h->progress, (DownloadAmounts{1, 2, 3}));
        EXPECT_FALSE(h->errorText);

        // A report for the current job id updates the amounts in every state tried, idle and
        // applying included.
        h.step(DownloadProgress{ProgressReport{4, 9, 10, 11}});
        EXPECT_EQ(h->progress, (DownloadAmounts{9, 10, 11}));
    }
}

// Tests the bar text that each kind of download failure shows.
TEST(DownloadMessages, AFailedDownloadShowsItsText) {
    struct Case {
        DownloadError error;
        std::optional<std::string_view> text;
    };
    // Every failure but a full disk shows the connection text. A cancelled download shows no text.
    const std::string_view connection = connection_error_text();
    const std::string_view full = install_error_text(InstallErrorKind::diskFull);
    for (const Case& c :
         {Case{DownloadError::disk_full(), full}, Case{DownloadError::request_failed(), connection},
          Case{DownloadError::http_status(404), connection},
          Case{DownloadError::address_not_allowed(), connection},
          Case{DownloadError::io_failed("No such file (os error 2)"), connection},
          Case{DownloadError::bad_file("data/world.pak"), connection},
          Case{DownloadError::cancelled(), std::nullopt}}) {
        SessionHarness h;
        h->jobState = JobState::downloading;
        h->jobId = 1;
        // Set so that the failure can be seen clearing it.
        h->downloadManifest = test::manifest("1.0.0", {});
        h->progress = DownloadAmounts{5, 10, 1};
        h.step(DownloadFinished{Err{c.error}, 1});
        EXPECT_EQ(h->jobState, JobState::idle) << c.error;
        EXPECT_FALSE(h->downloadManifest) << c.error;
        EXPECT_EQ(h->errorText, c.text) << c.error;
        // Progress is cleared exactly when a text is shown, and a cancelled download keeps its
        // amounts.
        EXPECT_EQ(h->progress.has_value(), !c.text) << c.error;
        if (c.text) {
            EXPECT_EQ(bar_kind(h.published.back().bar), BarKind::error);
        }
    }
}

// Tests that a finished download is applied, except while the game runs.
TEST(DownloadMessages, ASuccessfulDownloadIsAppliedUnlessTheGameRuns) {
    for (const bool running : {true, false}) {
        SessionHarness h;
        install_game(h);
        const Manifest next = test::make_manifest("1.1.0", 2, kNextGame);
        // Puts the next build's files into staging, as a finished download would leave them.
        test::stage(h.game(), kNextGame);
        h.host().gameRunning = running;
        h->jobState = JobState::downloading;
        h->jobId = 1;
        h->downloadManifest = std::make_shared<const Manifest>(next);
        // All 24 bytes fetched.
        h->progress = DownloadAmounts{24, 24, 0};
        h.step(DownloadFinished{ok, 1});
        EXPECT_FALSE(h->downloadManifest);
        // While the game runs, nothing is applied: no job starts, the job state goes back to idle
        // and the bar shows the running game.
        if (running) {
            EXPECT_EQ(h->jobState, JobState::idle);
            EXPECT_TRUE(h->gameRunning);
            EXPECT_EQ(h.starter().started(), 0u);
            EXPECT_EQ(bar_kind(h.published.back().bar), BarKind::gameRunning);
            continue;
        }
        EXPECT_EQ(h->jobState, JobState::applying);
        // Drives the session until the apply job's report has been served.
        h.run_until<ApplyFinished>();
        EXPECT_EQ(h->jobState, JobState::idle);
        EXPECT_FALSE(h->progress);
        ASSERT_TRUE(h->installed->manifest);
        EXPECT_EQ(*h->installed->manifest, next);
        EXPECT_EQ(test::read_test_file(h.game() / "data/sea.pak"), "waves");
        // A successful apply leaves no staging folder behind.
        EXPECT_FALSE(fs::exists(staging_folder(h.game())));
    }
}

// Tests the bar text that each kind of failed file job shows, for the apply, move and removal
// jobs.
TEST(FileJobMessages, AFailureShowsTheTextOfItsKind) {
    struct Case {
        InstallErrorKind kind;
        const char* text;
    };
    for (const Case c :
         {Case{InstallErrorKind::fileInUse,
               "A game file is in use. Close the game and press Retry."},
          Case{InstallErrorKind::diskFull,
               "There is not enough free space. Free some and press Retry."},
          Case{InstallErrorKind::failed, "The update could not be installed. Press Retry."},
          Case{InstallErrorKind::stagedFileMissing,
               "The update could not be installed. Press Retry."},
          Case{InstallErrorKind::folderHasGame,
               "That folder already holds a game. Choose another one."}}) {
        // The detail text is the same in every case, so the bar text depends on the kind alone. A
        // missing staged file and a general failure share one text.
        const InstallError error{c.kind, "/games/Quarn/Game.exe: Permission denied"};
        // Job 0 is an apply, job 1 a move and job 2 a removal; each starts from a fresh harness.
        for (int job = 0; job < 3; ++job) {
            SessionHarness h;
            const fs::path before = h->settings.gameFolder;
            h->progress = DownloadAmounts{1, 1, 0};
            if (job == 0) {
                h->jobState = JobState::applying;
                h.step(ApplyFinished{Err{error}});
                // A failed apply clears the download amounts.
                EXPECT_FALSE(h->progress);
            } else if (job == 1) {
                h->jobState = JobState::moving;
                h.step(MoveFinished{Err{error}, h.root() / "elsewhere"});
                // A failed move keeps the old game folder and writes no settings.
                EXPECT_EQ(h->settings.gameFolder, before);
                EXPECT_FALSE(h.saved());
            } else {
                h->jobState = JobState::removing;
                h->wantsInstall = true;
                h.step(UninstallFinished{Err{error}});
                // A failed removal also drops the wish to install.
                EXPECT_FALSE(h->wantsInstall);
            }
            EXPECT_EQ(h->jobState, JobState::idle);
            EXPECT_EQ(h->errorText, c.text);
        }
    }
}

// Tests that a move that worked saves the new game folder.
TEST(FileJobMessages, AMoveThatWorkedSavesTheNewGameFolder) {
    SessionHarness h;
    h->jobState = JobState::moving;
    const fs::path target = h.root() / "elsewhere" / "Quarn";
    install_game(h);
    h.step(MoveFinished{ok, target});
    EXPECT_EQ(h->jobState, JobState::idle);
    EXPECT_EQ(h->settings.gameFolder, target);
    ASSERT_TRUE(h.saved());
    EXPECT_EQ(h.saved()->gameFolder, target);
    // The record is read from the new folder, where nothing is installed.
    EXPECT_FALSE(h->installed->manifest);
}

// Tests that an uninstall that worked clears the error, the install wish, the pause and the
// progress.
TEST(FileJobMessages, AnUninstallThatWorkedClearsTheErrorAndTheWish) {
    SessionHarness h;
    h->jobState = JobState::removing;
    h->errorText = "earlier";
    h->wantsInstall = true;
    h->paused = true;
    h->progress = DownloadAmounts{1, 2, 0};
    h.step(UninstallFinished{ok});
    EXPECT_EQ(h->jobState, JobState::idle);
    EXPECT_FALSE(h->errorText);
    EXPECT_FALSE(h->wantsInstall);
    EXPECT_FALSE(h->paused);
    EXPECT_FALSE(h->progress);
}

// Tests that the damaged files a verify job finds are marked and then fetched.
TEST(FileJobMessages, TheVerifyJobsFindingsAreMarkedAndFetched) {
    SessionHarness h;
    const auto manifest = install_game(h);
    h->latestManifest = manifest;
    h->jobState = JobState::repairing;
    // A repair's percent goes straight into the repairing bar.
    h.step(JobProgress{40});
    EXPECT_EQ(h->jobPercent, 40);
    EXPECT_EQ(h.published.back().bar, Bar(bar::Repairing{40}));

    // The world file's download never answers, so the job started after marking stays in flight.
    h.files.route("/game/files/" + manifest->files[1].sha256, Reply::never_answers());
    // The damaged file's hash becomes the repair hash, both in the saved record and in the
    // session's copy.
    h.step(VerifyFinished{{"data/world.pak"}});
    EXPECT_EQ(load_installed(h.game()).manifest->files[1].sha256, kRepairHash);
    EXPECT_EQ(h->installed->manifest->files[1].sha256, kRepairHash);
    // The marked file no longer matches the published build: it is fetched again at once.
    EXPECT_EQ(h->jobState, JobState::downloading);
    // The whole 5000-byte world file is to be fetched.
    EXPECT_EQ(h->progress, (DownloadAmounts{0, 5000, 0}));
    cancel_job(h.session());
}

// A damaged file that the record cannot be made to mark (a full disk) is not taken for a whole
// one: the bar shows the disk's text and nothing is fetched, RETRY marks it again before
// anything else, and once there is room the marked file is fetched.
TEST(FileJobMessages, DamageThatCannotBeMarkedShowsItsTextUntilRetryMarksIt) {
    struct Case {
        const char* what;
        // Each case reaches the same finding by another path.
        std::function<void(SessionHarness&)> find;  // finds data/world.pak damaged
    };
    const std::vector<Case> cases = {
        {"by the repair check",
         [](SessionHarness& h) {
             h->jobState = JobState::repairing;
             h.step(VerifyFinished{{"data/world.pak"}});
         }},
        {"at the start",
         [](SessionHarness& h) {
             // The start's stamp comparison, then the follow-up step that would fetch what was
             // marked.
             mark_changed_files(h.session());
             end_iteration(h.session());
         }},
    };
    const std::string full(install_error_text(InstallErrorKind::diskFull));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionHarness h;
        // A 64 KiB filesystem over the game folder, so that it can be filled and the record's save
        // made to fail. The test is skipped where mounting is not permitted.
        auto disk = test::ScopedMount::tmpfs(h.game(), "size=64k");
        if (!disk) GTEST_SKIP() << "mounting is not allowed here";
        const auto manifest = install_game(h);
        h->latestManifest = manifest;
        h->checked = true;
        // Different content and stamp, so the file counts as damaged.
        test::write_test_file(h.game() / "data/world.pak", "damaged");
        // Fills the remaining space, so that writing the marked record fails.
        test::fill_disk(h.game() / "filler");

        c.find(h);
        EXPECT_EQ(h->jobState, JobState::idle);
        EXPECT_EQ(h->errorText, full);
        EXPECT_EQ(h.published.back().bar, Bar(bar::Error{full}));
        // The record on disk still holds the original manifest: no mark was written.
        EXPECT_EQ(load_installed(h.game()).manifest, *manifest) << "nothing marked";
        EXPECT_EQ(h.starter().started(), 0u) << "nothing fetched";

        // Retry tries the marking again first; with the disk still full, it fails the same way.
        h.command(cmd::Retry{});
        EXPECT_EQ(h->errorText, full) << "still no room";
        EXPECT_EQ(load_installed(h.game()).manifest, *manifest);
        EXPECT_EQ(h.starter().started(), 0u);

        // Freeing the space lets the next retry write the mark and start the fetch.
        std::filesystem::remove(h.game() / "filler");
        h.files.route("/game/files/" + manifest->files[1].sha256, Reply::never_answers());
        h.command(cmd::Retry{});
        EXPECT_FALSE(h->errorText);
        EXPECT_EQ(load_installed(h.game()).manifest->files[1].sha256, kRepairHash);
        // Paths waiting to be marked are emptied once the mark is written.
        EXPECT_TRUE(h->unmarkedRepairs.empty());
        EXPECT_EQ(h->jobState, JobState::downloading);
        EXPECT_EQ(h->progress, (DownloadAmounts{0, 5000, 0}));
        cancel_job(h.session());
    }
}

// Paths kept from a marking that failed belong to the game folder they were found in: a retry
// marks them there, and they go when the game leaves that folder.
TEST(FileJobMessages, PathsLeftUnmarkedGoWithTheGamesFolder) {
    struct Case {
        const char* what;
        std::function<void(SessionHarness&)> step;
        // Whether the unmarked paths survive the step.
        bool kept;
    };
    const InstallError in_use = InstallError::file_in_use("Game.exe");
    const std::vector<Case> cases = {
        {"a move that failed",
         [&](SessionHarness& h) {
             h->jobState = JobState::moving;
             h.step(MoveFinished{Err{in_use}, h.root() / "elsewhere"});
         },
         true},
        {"a removal that failed",
         [&](SessionHarness& h) {
             h->jobState = JobState::removing;
             h.step(UninstallFinished{Err{in_use}});
         },
         true},
        {"a move that worked",
         [](SessionHarness& h) {
             h->jobState = JobState::moving;
             h.step(MoveFinished{ok, h.root() / "elsewhere"});
         },
         false},
        {"a removal that worked",
         [](SessionHarness& h) {
             h->jobState = JobState::removing;
             h.step(UninstallFinished{ok});
         },
         false},
        {"a move with nothing installed",
         [](SessionHarness& h) {
             // Removing the `.launcher` folder and reloading leaves the session with no installed
             // record before the move.
             std::filesystem::remove_all(h.game() / ".launcher");
             reload_installed(h.session());
             h.command(cmd::Move{(h.root() / "elsewhere").string()});
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionHarness h;
        const auto manifest = install_game(h);
        h->latestManifest = manifest;
        // As if an earlier marking of the world file had failed for a full disk.
        h->unmarkedRepairs = {"data/world.pak"};
        h->errorText = std::string(install_error_text(InstallErrorKind::diskFull));
        c.step(h);
        // The paths survive only the failed jobs, after which the game is still in the same
        // folder.
        EXPECT_EQ(h->unmarkedRepairs.empty(), !c.kept);
        if (!c.kept) continue;
        h.files.route("/game/files/" + manifest->files[1].sha256, Reply::never_answers());
        // Retry marks the kept path in the folder it was found in.
        h.command(cmd::Retry{});
        EXPECT_FALSE(h->errorText);
        EXPECT_TRUE(h->unmarkedRepairs.empty());
        EXPECT_EQ(load_installed(h.game()).manifest->files[1].sha256, kRepairHash);
        cancel_job(h.session());
    }
}

// Tests that files missing from an interrupted apply are fetched, unless the game runs.
TEST(FileJobMessages, FilesMissingFetchesThemUnlessTheGameRuns) {
    for (const bool running : {false, true}) {
        SessionHarness h;
        install_game(h);
        const Manifest next = test::make_manifest("1.1.0", 2, kNextGame);
        Installed record = load_installed(h.game());
        // An apply of the next build was under way when the record was last saved.
        record.applying = next;
        ASSERT_TRUE(save_installed(h.game(), record));
        reload_installed(h.session());
        h->jobState = JobState::applying;
        h->gameRunning = running;
        h->progress = DownloadAmounts{7, 8, 9};
        for (const FileEntry& e : next.files) {
            h.files.route("/game/files/" + e.sha256, Reply::never_answers());
        }
        // The executable (19 bytes) and the sea file (5 bytes) are missing, so 24 bytes are to be
        // fetched.
        h.step(FilesMissing{{next.files[0], next.files[2]}});
        // While the game runs, nothing is fetched and the job goes back to idle.
        if (running) {
            EXPECT_EQ(h->jobState, JobState::idle);
            EXPECT_EQ(h.starter().started(), 0u);
            continue;
        }
        EXPECT_EQ(h->jobState, JobState::downloading);
        EXPECT_EQ(h->progress, (DownloadAmounts{0, 19 + 5, 0}));
        // The download fetches for the build being applied, not for the published one.
        EXPECT_EQ(*h->downloadManifest, next);
        cancel_job(h.session());
    }
}

// Nothing but resume takes a paused download up again, also one that fetched what an
// interrupted apply lacks; the bar goes on showing it paused where it stopped, whether or not a
// check has said what is published.
TEST(FileJobMessages, FilesMissingWhilePausedFetchesNothing) {
    for (const bool published : {false, true}) {
        SCOPED_TRACE(published);
        SessionHarness h;
        install_game(h);
        const Manifest next = test::make_manifest("1.1.0", 2, kNextGame);
        Installed record = load_installed(h.game());
        record.applying = next;
        ASSERT_TRUE(save_installed(h.game(), record));
        reload_installed(h.session());
        h->checked = true;
        // With no published manifest known, the paused bar shows an empty build text.
        if (published) h->latestManifest = std::make_shared<const Manifest>(next);
        h->jobState = JobState::applying;
        h->paused = true;
        // 7 of 24 bytes done when the pause began; the bar keeps showing these amounts.
        h->progress = DownloadAmounts{7, 24, 0};
        h.step(FilesMissing{{next.files[0], next.files[2]}});
        EXPECT_EQ(h->jobState, JobState::idle);
        EXPECT_EQ(h.starter().started(), 0u);
        EXPECT_FALSE(h->downloadJob);
        EXPECT_EQ(h->progress, (DownloadAmounts{7, 24, 0}));
        EXPECT_EQ(h.published.back().bar,
                  Bar(bar::Downloading{published ? "1.1.0" : "", 7, 24, 0, 0, true}));
    }
}

// Tests that a finished launch ends the launcher only when close-on-play is on.
TEST(LaunchFinishedMessage, EndsTheLauncherOnlyWhenCloseOnPlayIsOn) {
    for (const bool close_on_play : {true, false}) {
        SessionHarness h;
        install_game(h);
        h->settings.closeOnPlay = close_on_play;
        h->jobState = JobState::launching;
        h.step(LaunchFinished{ok});
        EXPECT_EQ(h->jobState, JobState::idle);
        EXPECT_TRUE(h->gameRunning);
        // Once the game runs, the game-running check is due 2 s later.
        EXPECT_EQ(h->gameCheckDue, h.clock().now() + 2s);
        // The host's exit is asked for only with close-on-play on.
        EXPECT_EQ(h.host().exits.load(), close_on_play ? 1 : 0);
        EXPECT_EQ(bar_kind(h.published.back().bar), BarKind::gameRunning);
    }

    SessionHarness h;
    h->jobState = JobState::launching;
    // A launch that failed with an I/O error leaves the game not running, asks for no exit and
    // shows the game-start text.
    h.step(LaunchFinished{Err{IoError{IoErrorClass::other, 2, "No such file (os error 2)"}}});
    EXPECT_EQ(h->jobState, JobState::idle);
    EXPECT_FALSE(h->gameRunning);
    EXPECT_EQ(h->errorText, game_start_error_text());
    EXPECT_EQ(h.host().exits.load(), 0);
}

}  // namespace
}  // namespace quarn
