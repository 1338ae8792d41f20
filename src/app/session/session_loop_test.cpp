#include "app/session/session_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/session/job_control.h"
#include "app/session/session_harness_test_util.h"
#include "platform/process.h"
#include "support/game_files.h"
#include "support/test_game.h"
#include "updater/installed.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Reply;
using test::SessionHarness;
using TimePoint = std::chrono::steady_clock::time_point;

const std::vector<test::GameFile> kGame = {
    {"Game.exe", "MZ the game"},
    {"data/world.pak", std::string(5000, 'w')},
    {"data/sky.pak", "clouds"},
};

// Writes an installed build into the harness's game folder, with fresh stamps.
std::shared_ptr<const Manifest> install_game(SessionHarness& h,
                                             const std::vector<test::GameFile>& files = kGame,
                                             const std::string& build = "1.0.0") {
    const Manifest manifest = test::make_manifest(build, 1, files);
    test::write_game(h.game(), files);
    Installed record;
    record.manifest = manifest;
    record.files = stamp_files(h.game(), manifest.files);
    EXPECT_TRUE(save_installed(h.game(), record));
    return std::make_shared<const Manifest>(manifest);
}

// The file host never answers the check's first request, so that the check that the session
// starts at its start neither reports nor changes the bar while a test drives the loop; the
// harness's end stops it.
void hold_checks(SessionHarness& h) {
    h.files.route("/config.json", Reply::never_answers());
}

CheckFinished published_build(const Manifest& manifest, std::uint64_t sequence = 1) {
    return CheckFinished{
        Err{HostError::of(HostError::Kind::httpStatus)},
        std::pair{Latest{sequence, manifest.build, "game/manifests/1.json"}, manifest},
        std::nullopt, false};
}

TEST(TickSchedule, KeepsItsRhythmAndSkipsTheTicksMissedByALateOne) {
    const TimePoint t0 = TimePoint(1h);
    struct Case {
        std::chrono::milliseconds served_after;  // how long after its schedule the tick is served
        std::chrono::milliseconds next;          // the next tick, after the late tick's schedule
    };
    for (const Case c : {Case{0ms, 250ms}, Case{3ms, 250ms}, Case{5ms, 250ms}, Case{6ms, 250ms},
                         Case{249ms, 250ms}, Case{250ms, 500ms}, Case{255ms, 500ms},
                         Case{600ms, 750ms}, Case{10'000ms, 10'250ms}}) {
        TickSchedule ticks(t0, 250ms);
        ticks.served(t0 + c.served_after);
        EXPECT_EQ(ticks.next(), t0 + c.next) << c.served_after.count();
    }

    // Ticks served on time follow one another a period apart, however many there are.
    TickSchedule ticks(t0, 250ms);
    for (int i = 0; i < 8; ++i) ticks.served(ticks.next() + 2ms);
    EXPECT_EQ(ticks.next(), t0 + 8 * 250ms);
}

TEST(SessionStart, MarksTheFilesEditedOnDiskForRepairBeforeTheFirstTick) {
    SessionHarness h;
    const auto manifest = install_game(h);
    test::write_test_file(h.game() / "data/sky.pak", "a storm");

    session_start(h.session());
    ASSERT_TRUE(h->installed->manifest);
    const std::vector<FileEntry>& files = h->installed->manifest->files;
    EXPECT_EQ(files[0].sha256, manifest->files[0].sha256);
    EXPECT_EQ(files[1].sha256, manifest->files[1].sha256);
    EXPECT_EQ(files[2].sha256, kRepairHash);
    // The game-running check ran, and the first update check started.
    EXPECT_EQ(h.host().gameChecks.load(), 1);
    EXPECT_TRUE(h->checkInFlight);
    EXPECT_EQ(h.starter().started(), 1u);
    EXPECT_EQ(h->checkDue, h.clock().now() + 300s);

    // Once a check has delivered the published build, the follow-up step fetches that file.
    h.files.route("/game/files/" + manifest->files[2].sha256, Reply::never_answers());
    h.step(published_build(*manifest));
    EXPECT_EQ(h->jobState, JobState::downloading);
    EXPECT_EQ(h->progress, (DownloadAmounts{0, 6, 0}));
    cancel_job(h.session());
}

TEST(SessionStart, WithAnInterruptedApplyMarksNothingAndFinishesTheApplyFirst) {
    SessionHarness h;
    const auto manifest = install_game(h);
    Installed record = load_installed(h.game());
    record.applying = *manifest;
    ASSERT_TRUE(save_installed(h.game(), record));
    test::write_test_file(h.game() / "data/sky.pak", "a storm");

    session_start(h.session());
    EXPECT_EQ(h->installed->manifest, *manifest);  // nothing marked
    end_iteration(h.session());
    EXPECT_EQ(h->jobState, JobState::applying);
    EXPECT_TRUE(h.next<ApplyFinished>());
}

TEST(OnTick, WithASavedConfigurationAsksForStatusAndNewsAtOnce) {
    SessionHarness h;
    install_game(h);
    h->settings.config = Config{h.files.url("/"), "eu.example:7000"};
    h.files.route("/api/status", Reply::text(R"({"online":true,"players":5,"maxPlayers":100,)"
                                             R"("serverName":"Quarn","build":"1.0.0"})"));
    const TimePoint start = h.clock().now();

    SessionLoop loop(h.session(), h.receiver(), [] { return false; });
    loop.start();
    EXPECT_TRUE(loop.iterate());  // the first tick, at once
    EXPECT_EQ(h.clock().now(), start);
    EXPECT_EQ(h.starter().started(), 3u);      // the check, the status and the news
    EXPECT_EQ(h.host().gameChecks.load(), 2);  // at the start and on the tick
    EXPECT_EQ(h->gameCheckDue, start + 2s);
    EXPECT_EQ(h->statusDue, start + 10s);
    EXPECT_EQ(h->newsDue, start + 300s);
    EXPECT_EQ(h->checkDue, start + 300s);
    EXPECT_TRUE(h->statusInFlight);
    EXPECT_TRUE(h->newsInFlight);

    // The status task ran for real against the backend.
    const auto status = h.next<StatusFetched>();
    ASSERT_TRUE(status && status->status);
    EXPECT_EQ(status->status->serverName, "Quarn");
}

TEST(OnTick, MakesNoBackendRequestWithoutAUsableBackendAddress) {
    struct Case {
        const char* what;
        std::optional<Config> config;
    };
    for (const Case& c : {Case{"no configuration", std::nullopt},
                          Case{"not a URL", Config{"api.quarn-game.net", "eu:7000"}},
                          Case{"a relative reference", Config{"/api/", "eu:7000"}}}) {
        SessionHarness h;
        h->settings.config = c.config;
        h.tick();
        EXPECT_EQ(h.starter().started(), 0u) << c.what;
        EXPECT_FALSE(h->statusInFlight) << c.what;
        EXPECT_FALSE(h->newsInFlight) << c.what;
        // The game-running check keeps its rhythm all the same.
        EXPECT_EQ(h->gameCheckDue, h.clock().now() + 2s) << c.what;

        // A check that delivers a configuration enables them from the next tick on.
        h.step(CheckFinished{Config{h.files.url("/"), "eu:7000"},
                             Err{HostError::of(HostError::Kind::httpStatus)}, std::nullopt, false});
        EXPECT_EQ(h.starter().started(), 0u) << c.what;
        h.tick();
        EXPECT_EQ(h.starter().started(), 2u) << c.what;
    }
}

TEST(OnTick, CountsEveryDueTimeFromTheTicksOwnMoment) {
    SessionHarness h;
    h->settings.config = Config{h.files.url("/"), "eu:7000"};
    h->statusInFlight = true;  // a request that is still running is never doubled
    h->checkInFlight = true;
    const TimePoint now = h.clock().now() + 400s;
    on_tick(h.session(), now);
    EXPECT_EQ(h.starter().started(), 1u);  // the news alone
    EXPECT_EQ(h->newsDue, now + 300s);
    EXPECT_EQ(h->statusDue, h.clock().now());        // untouched while one runs
    EXPECT_EQ(h->checkDue, h.clock().now() + 300s);  // untouched while one runs
    EXPECT_EQ(h->gameCheckDue, now + 2s);

    // The window minimized: the next status request comes a minute after this one.
    h->statusInFlight = false;
    h->windowShown = false;
    on_tick(h.session(), now + 1s);
    EXPECT_EQ(h->statusDue, now + 1s + 60s);

    // The running check has reported: the periodic one starts on the next tick.
    h.step(CheckFinished{Err{HostError::of(HostError::Kind::httpStatus)},
                         Err{HostError::of(HostError::Kind::httpStatus)}, std::nullopt, false});
    on_tick(h.session(), now + 2s);
    EXPECT_TRUE(h->checkInFlight);
    EXPECT_EQ(h->checkDue, now + 2s + 300s);
}

TEST(SessionLoop, AReadyMessageAndADueTickAreServedOneAtATimeInTheOrderTheCoinSays) {
    for (const bool channel_first : {true, false}) {
        SessionHarness h;
        hold_checks(h);
        const TimePoint start = h.clock().now();
        SessionLoop loop(h.session(), h.receiver(), [&] { return channel_first; });
        loop.start();
        ASSERT_TRUE(h.sender().send(Command{cmd::WindowShown{false}}));

        ASSERT_TRUE(loop.iterate());
        // One of the two was served, the other waits for the next iteration.
        EXPECT_EQ(!h->windowShown, channel_first);
        EXPECT_EQ(h->gameCheckDue == start + 2s, !channel_first);

        ASSERT_TRUE(loop.iterate());
        EXPECT_FALSE(h->windowShown);
        EXPECT_EQ(h->gameCheckDue, start + 2s);
        EXPECT_EQ(h.clock().now(), start);  // neither needed a wait
    }
}

TEST(SessionLoop, ATickServedLateSkipsTheTicksItMissed) {
    struct Case {
        std::chrono::milliseconds late;  // after the second tick's schedule
        std::chrono::milliseconds third;
    };
    for (const Case c : {Case{3ms, 500ms}, Case{350ms, 750ms}}) {
        SessionHarness h;
        hold_checks(h);
        const TimePoint start = h.clock().now();
        SessionLoop loop(h.session(), h.receiver(), [] { return true; });
        loop.start();
        ASSERT_TRUE(loop.iterate());  // at once
        h.clock().advance(250ms + c.late);
        ASSERT_TRUE(loop.iterate());  // the second tick, late
        ASSERT_TRUE(loop.iterate());  // waits for the third
        EXPECT_EQ(h.clock().now(), start + c.third) << c.late.count();
    }
}

TEST(SessionLoop, PublishesOnlyWhatDiffersFromTheLastSnapshotPublished) {
    SessionHarness h;
    hold_checks(h);
    SessionLoop loop(h.session(), h.receiver());
    loop.start();
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(loop.iterate());
    ASSERT_EQ(h.published.size(), 1u);
    EXPECT_EQ(bar_kind(h.published[0].bar), BarKind::checking);

    ASSERT_TRUE(h.sender().send(Command{cmd::SetCloseOnPlay{false}}));
    ASSERT_TRUE(loop.iterate());
    ASSERT_EQ(h.published.size(), 2u);
    EXPECT_FALSE(h.published[1].settings.closeOnPlay);
    ASSERT_TRUE(h->lastPublished);
    EXPECT_EQ(*h->lastPublished, h.published[1]);
}

TEST(SessionLoop, ReapsTheThreadsOfTasksThatHaveEnded) {
    SessionTimings timings;
    timings.checkPeriod = 24h;  // no second check while the loop spins
    SessionHarness h({.timings = timings});
    SessionLoop loop(h.session(), h.receiver());
    loop.start();  // the check starts
    ASSERT_EQ(h->tasks->size(), 1u);
    // The check reports as its last act; once its thread has returned, the next iteration
    // joins it.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while ((h->checkInFlight || h->tasks->size() > 0) &&
           std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(loop.iterate());
        std::this_thread::yield();
    }
    EXPECT_FALSE(h->checkInFlight);
    EXPECT_EQ(h->tasks->size(), 0u);
}

TEST(Stop, DuringADownloadCancelsAndAwaitsTheJobAndPublishesNothingMore) {
    SessionHarness h;
    hold_checks(h);
    const FileEntry slow = test::entry("world.pak", 1000, 'a');
    h.files.route("/game/files/" + slow.sha256, Reply::never_answers());
    SessionLoop loop(h.session(), h.receiver(), [] { return true; });
    loop.start();
    h->latestManifest = test::manifest("1.0.0", {slow});
    ASSERT_TRUE(h.sender().send(Command{cmd::Install{}}));
    ASSERT_TRUE(loop.iterate());
    ASSERT_EQ(h->jobState, JobState::downloading);
    const std::size_t published = h.published.size();
    const std::uint64_t job = h->jobId;

    ASSERT_TRUE(h.sender().send(Stop{}));
    EXPECT_FALSE(loop.iterate());
    EXPECT_EQ(h.published.size(), published);
    EXPECT_FALSE(h->downloadJob);
    EXPECT_EQ(h->jobId, job + 1);
    h->tasks->reap();
    // The check still waits on the file host; the download's thread is gone.
    EXPECT_EQ(h->tasks->size(), 1u);
    EXPECT_FALSE(h.saved());
}

TEST(Stop, WhileAMoveRunsWaitsForItAndKeepsTheNewGameFolder) {
    SessionHarness h;
    install_game(h);
    reload_installed(h.session());
    const fs::path target = h.root() / "elsewhere";
    // The move's thread waits at its start until the Stop is on the channel.
    h.starter().hold();
    h.command(cmd::Move{path_utf8(target)});
    ASSERT_EQ(h->jobState, JobState::moving);
    ASSERT_TRUE(h.sender().send(Stop{}));
    ASSERT_TRUE(h.sender().send(Command{cmd::Install{}}));  // dropped with the session
    std::thread release([&] { h.starter().release(); });

    SessionLoop loop(h.session(), h.receiver(), [] { return true; });
    EXPECT_FALSE(loop.iterate());
    release.join();

    // The game has moved, and the next start finds it where it went.
    EXPECT_FALSE(fs::exists(h.game() / "Game.exe"));
    EXPECT_EQ(test::read_test_file(target / "Game.exe"), "MZ the game");
    const auto saved = h.saved();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->gameFolder, target);
    EXPECT_FALSE(h->wantsInstall);
    EXPECT_FALSE(h.receiver().try_receive());
}

// A check cut short by the launcher's end finds nothing: the damaged file is not marked, and
// the next start checks nothing of it (its stamp still differs, so it is marked then).
TEST(Stop, WhileARepairRunsDropsWhatItFound) {
    SessionHarness h;
    install_game(h);
    reload_installed(h.session());
    test::write_test_file(h.game() / "data/world.pak", std::string(5000, 'x'));  // same size
    h.starter().hold();
    h.command(cmd::Repair{});
    ASSERT_EQ(h->jobState, JobState::repairing);
    ASSERT_TRUE(h.sender().send(Stop{}));
    std::thread release([&] { h.starter().release(); });
    SessionLoop loop(h.session(), h.receiver(), [] { return true; });
    EXPECT_FALSE(loop.iterate());
    release.join();
    h->tasks->shutdown();  // as run_session does once the loop has ended
    EXPECT_EQ(h->tasks->size(), 0u);
    EXPECT_EQ(load_installed(h.game()).manifest->files[1].sha256,
              test::entry_for({"data/world.pak", std::string(5000, 'w')}).sha256);
}

// Runs the session's end as run_session does (the loop until Stop, then the runtime's
// shutdown) on a thread of its own. When it has not ended within the guard, `unblock` is run so
// that a session that waits for something can end at last, and the answer is false.
bool session_ends(SessionHarness& h, const std::function<void()>& unblock) {
    auto ending = std::async(std::launch::async, [&] {
        SessionLoop loop(h.session(), h.receiver(), [] { return true; });
        while (loop.iterate()) {
        }
        h->tasks->shutdown();
    });
    if (ending.wait_for(60s) == std::future_status::ready) return true;
    unblock();
    ending.wait();
    return false;
}

// The launcher closed during the check of a large game: the check ends within one read of the
// file it is reading, sends nothing it found, and the session's end does not wait for the rest.
TEST(Stop, EndsARepairCheckInsideALargeFile) {
    SessionHarness h;
    // A file far larger than any check could read while the test waits (1 TiB), made sparse so
    // that it takes no room on the disk, first in the manifest so that the first percent comes
    // from reading it; and a small file that is damaged.
    constexpr std::uint64_t kHuge = std::uint64_t(1) << 40;
    const fs::path huge = h.game() / "data/huge.pak";
    install_game(h);
    fs::create_directories(huge.parent_path());
    test::write_test_file(huge, "");
    std::error_code ec;
    fs::resize_file(huge, kHuge, ec);
    if (ec) GTEST_SKIP() << "no sparse file of 1 TiB here: " << ec.message();
    Installed record = load_installed(h.game());
    record.manifest->files.insert(record.manifest->files.begin(),
                                  FileEntry{"data/huge.pak", kHuge, std::string(64, 'a')});
    record.files = stamp_files(h.game(), record.manifest->files);
    ASSERT_TRUE(save_installed(h.game(), record));
    test::write_test_file(h.game() / "data/world.pak", std::string(5000, 'x'));
    reload_installed(h.session());

    h.command(cmd::Repair{});
    ASSERT_EQ(h->jobState, JobState::repairing);
    // The first percent is sent once the first read of the large file is done.
    const auto first = h.next<JobProgress>();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->percent, 0);

    ASSERT_TRUE(h.sender().send(Stop{}));
    // Cutting the file short lets a check that ignored the stop end after all.
    EXPECT_TRUE(session_ends(h, [&] { fs::resize_file(huge, 0); }))
        << "the session's end waited for the whole check";
    EXPECT_EQ(h->tasks->size(), 0u);
    while (auto message = h.receiver().try_receive()) {
        if (const auto* percent = std::get_if<JobProgress>(&*message)) {
            EXPECT_LT(percent->percent, 1) << "the check went on";
        } else if (const auto* verified = std::get_if<VerifyFinished>(&*message)) {
            EXPECT_TRUE(verified->damaged.empty()) << "a cut-short check reported findings";
        }
    }
    const Installed after = load_installed(h.game());
    ASSERT_TRUE(after.manifest);
    EXPECT_EQ(after.manifest->files[0].sha256, std::string(64, 'a'));
    EXPECT_NE(after.manifest->files[2].sha256, kRepairHash) << "nothing was marked";
}

// The launcher closed while the prerequisite installer runs: the session ends without waiting
// for it and without starting the game; the installer runs on and is reaped when it ends.
TEST(Stop, WhileThePrerequisiteInstallerRunsEndsWithoutStartingTheGame) {
    SessionHarness h;
    install_game(h);
    Installed record = load_installed(h.game());
    record.manifest->prereq = Prereq{"redist/setup.exe", std::string(64, 'a')};
    ASSERT_TRUE(save_installed(h.game(), record));
    reload_installed(h.session());
    test::copy_test_game(h.game() / "redist/setup.exe");
    h->hostOps.isPrereqMissing = [] { return true; };
    h->hostOps.runPrereqInstaller = default_host_ops([] {}).runPrereqInstaller;

    test::TestGame installer(h.root() / "pipes", {.hold = true});
    h->jobState = JobState::launching;  // as the end of play's forced check leaves it
    start_launch_job(h.session(), Config{"http://127.0.0.1:1/api/", "127.0.0.1:7777"});
    const auto running = installer.next_record();
    ASSERT_TRUE(running) << "the installer runs";

    ASSERT_TRUE(h.sender().send(Stop{}));
    EXPECT_TRUE(session_ends(h, [&] { installer.release(); }))
        << "the session's end waited for the installer";
    EXPECT_TRUE(h.host().starts().empty()) << "the game was started after the stop";
    EXPECT_TRUE(test::process_exists(running->pid)) << "the installer itself runs on";
    installer.release();
    EXPECT_TRUE(wait_for_started_programs(std::chrono::steady_clock::now() + 60s));
    EXPECT_EQ(test::zombie_children(), std::vector<int>{});
}

TEST(Stop, WhileAFileJobThatCouldNotStartEndsAtOnce) {
    SessionHarness h;
    install_game(h);
    reload_installed(h.session());
    h.starter().refuse(true);
    // The Stop comes first; the report that stands in for the job lands behind it.
    ASSERT_TRUE(h.sender().send(Stop{}));
    h.command(cmd::Uninstall{});
    ASSERT_EQ(h->jobState, JobState::removing);
    SessionLoop loop(h.session(), h.receiver(), [] { return true; });
    EXPECT_FALSE(loop.iterate());
    EXPECT_FALSE(h.receiver().try_receive());
    EXPECT_TRUE(fs::exists(h.game() / "Game.exe"));
}

}  // namespace
}  // namespace quarn
