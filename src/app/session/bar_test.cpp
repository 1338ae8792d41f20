/*
 * Checks the bar in three groups. A table of hand-built views is run through derive_bar, in the
 * order of its decisions, and the same table is checked to cover every bar kind. retry_in_s is
 * tested against waits that probe its rounding and clamping. A fixture builds views from a real
 * session record, covering how manifests, job state, pause, status and folder reach the view.
 * Fixture tests change record fields one at a time and read the view again after each change, so
 * later steps rely on the record left by earlier ones.
 */
#include "app/session/bar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/session/session.h"
#include "app/session/session_test_util.h"
#include "app/session/texts.h"

namespace quarn {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A fixed point far from the clock's epoch, so kNow minus a few seconds is still a valid time and
// no test depends on the real clock.
const Clock::time_point kNow = Clock::time_point(1000h);
const std::string kFolder = "/games/Quarn";

// One table row: a name printed on failure, the view fed in, and the bar it must give.
struct DeriveCase {
    const char* name;
    BarView view;
    Bar expected;
};

// A view with a game installed (0.4.2) and nothing else going on.
BarView installed_view() {
    // The base for most rows. Every other field keeps its default: no update, no job, no status,
    // not checking.
    return BarView{.folder = kFolder, .installedBuild = "0.4.2"};
}

// Takes the view by value and edits that copy, so each row starts from a fresh base and rows
// cannot affect one another.
BarView with(BarView view, auto change) {
    change(view);
    return view;
}

std::vector<DeriveCase> derive_cases() {
    // Read once through the same function derive_bar uses, so the last row does not depend on the
    // sentence's wording.
    const std::string connection{connection_error_text()};
    return {
        // An error text wins over everything, a running download and a running game included.
        {"error over all",
         with(installed_view(),
              [](BarView& v) {
                  v.errorText = "There is not enough free space. Free some and press Retry.";
                  v.gameRunning = true;
                  v.activity = Activity::downloading;
                  // Each of these would pick another bar alone; the error text must still win.
                  v.updateBuild = "0.4.3";
              }),
         bar::Error{"There is not enough free space. Free some and press Retry."}},
        // A running game hides any job.
        {"game over repair",
         with(installed_view(),
              [](BarView& v) {
                  v.gameRunning = true;
                  v.activity = Activity::repairing;
                  v.percent = 40;
              }),
         bar::GameRunning{}},
        {"game over move",
         with(installed_view(),
              [](BarView& v) {
                  v.gameRunning = true;
                  v.activity = Activity::moving;
              }),
         bar::GameRunning{}},
        {"game over ready status",
         with(installed_view(),
              [](BarView& v) {
                  v.gameRunning = true;
                  // The nested optional: a status is present and it carries a build.
                  v.statusBuild = std::optional<std::string>("0.4.2");
                  v.online = true;
              }),
         bar::GameRunning{}},
        // 1,000 bytes left at 300 bytes per second: 3 s, rounded down.
        {"download over an update and a check",
         with(installed_view(),
              [](BarView& v) {
                  v.activity = Activity::downloading;
                  v.updateBuild = "0.4.3";
                  v.updateBytes = 1300;
                  v.checking = true;
                  v.done = 300;
                  v.total = 1300;
                  // 1300 − 300 = 1000 bytes left, and 1000 / 300 truncates to 3.
                  v.bytesPerS = 300;
              }),
         bar::Downloading{.build = "0.4.3",
                          .done = 300,
                          .total = 1300,
                          .bytesPerS = 300,
                          .secondsLeft = 3,
                          .paused = false}},
        {"download paused",
         with(installed_view(),
              [](BarView& v) {
                  v.activity = Activity::downloading;
                  v.updateBuild = "0.4.3";
                  v.paused = true;
                  v.done = 10;
                  // The speed stays 0, so the expected bar has 0 seconds left.
                  v.total = 100;
              }),
         bar::Downloading{.build = "0.4.3", .done = 10, .total = 100, .paused = true}},
        {"download done beyond total",
         with(installed_view(),
              [](BarView& v) {
                  v.activity = Activity::downloading;
                  v.updateBuild = "0.4.3";
                  v.done = 2000;
                  v.total = 1000;
                  // done exceeds total, so no bytes are left and 0 seconds are expected despite
                  // the speed of 10.
                  v.bytesPerS = 10;
              }),
         bar::Downloading{.build = "0.4.3", .done = 2000, .total = 1000, .bytesPerS = 10}},
        // A download while no update is known (the latest equals the installed build).
        {"download without an update",
         with(installed_view(),
              [](BarView& v) {
                  v.activity = Activity::downloading;
                  // With no update build the bar's build falls back to the empty string.
                  v.total = 5;
              }),
         bar::Downloading{.build = "", .total = 5}},
        {"download with nothing installed",
         with(BarView{.folder = kFolder},
              [](BarView& v) {
                  v.activity = Activity::downloading;
                  // The activity is decided before the installed build, so a first install
                  // downloading shows as a download.
                  v.updateBuild = "0.4.2";
              }),
         bar::Downloading{.build = "0.4.2"}},
        {"applying over an update",
         with(installed_view(),
              [](BarView& v) {
                  v.activity = Activity::applying;
                  v.updateBuild = "0.4.3";
              }),
         bar::Applying{}},
        {"repairing",
         with(installed_view(),
              [](BarView& v) {
                  v.activity = Activity::repairing;
                  v.percent = 35;
                  // A running check does not replace a job's bar.
                  v.checking = true;
              }),
         bar::Repairing{35}},
        {"moving",
         with(BarView{.folder = kFolder},
              [](BarView& v) {
                  v.activity = Activity::moving;
                  v.percent = 60;
              }),
         bar::Moving{60}},
        {"removing", with(installed_view(), [](BarView& v) { v.activity = Activity::removing; }),
         bar::Removing{}},
        // Installed, no job: an update comes before a running check, which comes before the
        // server's state.
        {"update over a check",
         with(installed_view(),
              [](BarView& v) {
                  v.updateBuild = "0.4.3";
                  v.updateBytes = 536870912;
                  v.checking = true;
                  v.statusBuild = std::optional<std::string>("0.4.2");
                  v.online = true;
              }),
         bar::UpdateFound{"0.4.3", 536870912}},
        {"check over the server",
         with(installed_view(),
              [](BarView& v) {
                  v.checking = true;
                  v.statusBuild = std::optional<std::string>("0.4.2");
                  v.online = true;
              }),
         bar::Checking{}},
        {"ready",
         with(installed_view(),
              [](BarView& v) {
                  v.statusBuild = std::optional<std::string>("0.4.2");
                  v.online = true;
                  // The retry count is ignored once the server matches; Ready carries only the
                  // build.
                  v.retryInS = 7;
              }),
         bar::Ready{"0.4.2"}},
        {"server on another build",
         with(installed_view(),
              [](BarView& v) {
                  // Builds are compared as whole strings, so a longer build that starts with the
                  // installed one still counts as another build.
                  v.statusBuild = std::optional<std::string>("0.4.20");
                  v.online = true;
              }),
         bar::ServerOtherBuild{"0.4.20"}},
        {"offline with the same build",
         with(installed_view(),
              [](BarView& v) {
                  v.statusBuild = std::optional<std::string>("0.4.2");
                  v.online = false;
                  v.retryInS = 9;
              }),
         bar::WorldOffline{"0.4.2", 9}},
        {"online without a build",
         with(installed_view(),
              [](BarView& v) {
                  // A status is present but carries no build, so the server counts as offline even
                  // though online is true.
                  v.statusBuild = std::optional<std::string>();
                  v.online = true;
                  v.retryInS = 3;
              }),
         bar::WorldOffline{"0.4.2", 3}},
        {"no status", with(installed_view(), [](BarView&) {}), bar::WorldOffline{"0.4.2", 0}},
        // Nothing installed.
        {"not installed over a check",
         with(BarView{.folder = kFolder},
              [](BarView& v) {
                  v.updateBuild = "0.4.2";
                  // A size larger than 32 bits can hold, which must reach the bar unchanged.
                  v.updateBytes = 4617089843;
                  v.checking = true;
              }),
         bar::NotInstalled{4617089843, kFolder}},
        {"checking with nothing installed",
         with(BarView{.folder = kFolder},
              [](BarView& v) {
                  v.checking = true;
                  // With nothing installed the status is never read; only the check shows.
                  v.statusBuild = std::optional<std::string>("0.4.2");
                  v.online = true;
              }),
         bar::Checking{}},
        // No latest manifest, no check pending (the check failed): the connection text.
        {"nothing known",
         with(BarView{.folder = kFolder},
              [](BarView& v) {
                  // Same: the status cannot stand in for a published manifest.
                  v.statusBuild = std::optional<std::string>("0.4.2");
                  v.online = true;
              }),
         bar::Error{connection}},
    };
}

TEST(DeriveBar, FollowsTheOrderOfDecisions) {
    for (const DeriveCase& c : derive_cases()) {
        // The row's name in the message points at the row that failed.
        EXPECT_EQ(derive_bar(c.view), c.expected) << c.name;
    }
}

TEST(DeriveBar, CoversEveryKind) {
    std::vector<bool> seen(std::variant_size_v<Bar>, false);
    // Each row marks its expected kind; any kind left unmarked is reported by name below.
    for (const DeriveCase& c : derive_cases()) seen[c.expected.index()] = true;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_TRUE(seen[i]) << bar_kind_name(static_cast<BarKind>(i));
    }
}

TEST(DeriveBar, BarsOfTheSameKindDifferInEveryField) {
    // Equal payloads in different alternatives still differ, because variant equality compares the
    // alternative first.
    EXPECT_NE(Bar(bar::Repairing{1}), Bar(bar::Moving{1}));
    EXPECT_NE(Bar(bar::Ready{"0.4.2"}), Bar(bar::Ready{"0.4.3"}));
    EXPECT_NE(Bar(bar::Downloading{.secondsLeft = 1}), Bar(bar::Downloading{.secondsLeft = 2}));
    EXPECT_NE(Bar(bar::Downloading{.paused = true}), Bar(bar::Downloading{.paused = false}));
    EXPECT_NE(Bar(bar::NotInstalled{1, "/a"}), Bar(bar::NotInstalled{1, "/b"}));
    EXPECT_NE(Bar(bar::WorldOffline{"0.4.2", 1}), Bar(bar::WorldOffline{"0.4.2", 2}));
    // The one equality check: identical bars must compare equal, so the inequality checks above
    // come from the fields, not from a comparison that never matches.
    EXPECT_EQ(Bar(bar::Error{"x"}), Bar(bar::Error{"x"}));
}

struct RetryCase {
    Clock::duration untilDue;
    std::uint8_t expected;
};

TEST(RetryInS, RoundsUpAndClampsToAByte) {
    // Traces: 9200 ms is 9.2, rounded up to 10; 254.5 s rounds up to 255 and is clamped there; 5 s
    // + 1 ms is 5.001 and rounds up to 6.
    const RetryCase cases[] = {
        {9200ms, 10},
        {100us, 1},
        {1ns, 1},
        {0s, 0},
        {-5s, 0},  // overdue
        {10s, 10},
        {254500ms, 255},
        {255s, 255},
        {300s, 255},
        {24h, 255},
        // The seconds go through a 32-bit float, where one nanosecond beyond 5 s is lost.
        {5s + 1ns, 5},
        {5s + 1ms, 6},
    };
    for (const RetryCase& c : cases) {
        // The wait is printed in nanoseconds so that cases like 5 s + 1 ns can be told apart.
        EXPECT_EQ(retry_in_s(kNow, kNow + c.untilDue), c.expected)
            << std::chrono::nanoseconds(c.untilDue).count() << " ns";
    }
}

// The bar view is read from a real session record.
struct BarViewFixture : ::testing::Test {
    // Each test starts from a new record at kNow; the tests below rely on it showing /games/Quarn,
    // nothing installed and no check finished.
    Session session = test::session_at(kNow);

    // Replaces the whole installed-state record, which is what makes the cached manifest facts
    // notice the change.
    void install(std::shared_ptr<const Manifest> m) { session.installed = test::installed(m); }
    // Every view is built at the same kNow, so retry counts depend only on statusDue.
    BarView view() { return build_bar_view(session, kNow); }
};

TEST_F(BarViewFixture, StartsCheckingWithNothingKnown) {
    const BarView v = view();
    EXPECT_EQ(v.folder, "/games/Quarn");
    EXPECT_FALSE(v.installedBuild);
    EXPECT_FALSE(v.updateBuild);
    EXPECT_FALSE(v.statusBuild);
    EXPECT_EQ(v.activity, Activity::none);
    EXPECT_TRUE(v.checking);
    EXPECT_EQ(v.retryInS, 0);  // the first status request is due at once
    EXPECT_EQ(derive_bar(v), Bar(bar::Checking{}));
}

TEST_F(BarViewFixture, AnUpdateIsKnownWhenThePublishedManifestDiffersInAnyField) {
    const auto installed =
        test::manifest("0.4.2", {test::entry("Game.exe", 100, 'a'), test::entry("a.pak", 50, 'b')});
    // From here on each step replaces only the published manifest and reads the view again.
    install(installed);

    // The same manifest, another object: no update.
    session.latestManifest = std::make_shared<const Manifest>(*installed);
    // An equal copy in a new object gives no update, so the manifests are compared by value, not
    // by pointer.
    EXPECT_FALSE(view().updateBuild);

    // Only the executable differs: an update that downloads nothing.
    Manifest other_exe = *installed;
    other_exe.exe = "a.pak";
    session.latestManifest = std::make_shared<const Manifest>(other_exe);
    // The build name may stay the same; any differing field makes an update known.
    EXPECT_EQ(view().updateBuild, "0.4.2");
    EXPECT_EQ(view().updateBytes, 0u);

    // Only the prerequisite differs.
    Manifest with_prereq = *installed;
    // A prerequisite given by a file name and a 64-character digest.
    with_prereq.prereq = Prereq{"a.pak", std::string(64, 'b')};
    session.latestManifest = std::make_shared<const Manifest>(with_prereq);
    EXPECT_TRUE(view().updateBuild);

    // Two changed files of the same content are downloaded once.
    session.latestManifest =
        test::manifest("0.4.3",
                       {test::entry("Game.exe", 100, 'a'), test::entry("b.pak", 70, 'c'),
                        test::entry("c.pak", 70, 'c')},
                       2);
    // Game.exe is unchanged and b.pak and c.pak share size and content, so only 70 bytes are
    // counted, not 140.
    EXPECT_EQ(view().updateBuild, "0.4.3");
    EXPECT_EQ(view().updateBytes, 70u);
}

TEST_F(BarViewFixture, WithNothingInstalledThePublishedBuildIsTheInstall) {
    session.checked = true;
    session.latestManifest =
        test::manifest("0.4.2", {test::entry("Game.exe", 100, 'a'), test::entry("a.pak", 50, 'b')});
    const BarView v = view();
    EXPECT_EQ(v.updateBuild, "0.4.2");
    // With nothing installed, every file counts: 100 + 50 = 150 bytes.
    EXPECT_EQ(v.updateBytes, 150u);
    EXPECT_EQ(derive_bar(v), Bar(bar::NotInstalled{150, "/games/Quarn"}));
}

TEST_F(BarViewFixture, PlansAgainOnlyWhenAManifestIsReplaced) {
    install(test::manifest("0.4.2", {test::entry("Game.exe", 100, 'a')}));
    session.latestManifest = test::manifest("0.4.3", {test::entry("Game.exe", 120, 'b')}, 2);
    EXPECT_EQ(view().updateBytes, 120u);
    // The fixture reads this count of rebuilds of the cached facts to prove that repeated reads do
    // no work.
    const auto refreshes = session.manifestFacts.refreshes();
    // Ten more reads with the same two manifests must not rebuild the facts.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(view().updateBytes, 120u);
    EXPECT_EQ(session.manifestFacts.refreshes(), refreshes);

    // A new installed-state record, as after an apply, is noticed at once.
    install(test::manifest("0.4.3", {test::entry("Game.exe", 120, 'b')}, 2));
    EXPECT_FALSE(view().updateBuild);
    // Now installed and published are the same, so there is no update, and the installed size is
    // 120 bytes.
    EXPECT_EQ(manifest_facts(session).installedBytes, 120u);

    // So is a new published manifest.
    session.latestManifest = test::manifest("0.4.4", {test::entry("Game.exe", 130, 'c')}, 3);
    EXPECT_EQ(view().updateBuild, "0.4.4");
    EXPECT_EQ(view().updateBytes, 130u);
    // Two replacements, two rebuilds, however many times the view was read in between.
    EXPECT_EQ(session.manifestFacts.refreshes(), refreshes + 2);
}

struct ActivityCase {
    JobState state;
    Activity activity;
    std::uint8_t percent;
};

TEST_F(BarViewFixture, TakesTheActivityFromTheJobState) {
    // Set once for all rows, so only the rows that copy the percent show 42.
    session.jobPercent = 42;
    const ActivityCase cases[] = {
        {JobState::idle, Activity::none, 0},
        {JobState::launching, Activity::none, 0},
        {JobState::downloading, Activity::downloading, 0},
        {JobState::applying, Activity::applying, 0},
        {JobState::repairing, Activity::repairing, 42},
        {JobState::moving, Activity::moving, 42},
        {JobState::removing, Activity::removing, 0},
    };
    for (const ActivityCase& c : cases) {
        session.jobState = c.state;
        const BarView v = view();
        EXPECT_EQ(v.activity, c.activity) << static_cast<int>(c.state);
        EXPECT_EQ(v.percent, c.percent) << static_cast<int>(c.state);
    }
}

TEST_F(BarViewFixture, ARunningDownloadShowsItsProgressOrNothing) {
    session.jobState = JobState::downloading;
    BarView v = view();
    EXPECT_EQ(v.activity, Activity::downloading);
    // With no progress recorded, all three amounts stay 0.
    EXPECT_EQ(v.done + v.total + v.bytesPerS, 0u);
    EXPECT_FALSE(v.paused);

    // The pause flag is set while the job state still says a download is running.
    session.paused = true;  // a download that runs is never shown paused
    session.progress = DownloadAmounts{10, 20, 30};
    v = view();
    EXPECT_EQ(v.done, 10u);
    EXPECT_EQ(v.total, 20u);
    EXPECT_EQ(v.bytesPerS, 30u);
    EXPECT_FALSE(v.paused);
}

TEST_F(BarViewFixture, APausedDownloadShowsWhereItStoppedWhileItsUpdateIsPublished) {
    install(test::manifest("0.4.2", {test::entry("Game.exe", 100, 'a')}));
    const auto update = test::manifest("0.4.3", {test::entry("Game.exe", 1000, 'b')}, 2);
    session.latestManifest = update;
    session.checked = true;
    session.paused = true;
    session.progress = DownloadAmounts{400, 1000, 250};

    // The progress speed of 250 is replaced by 0 and no seconds are left, since the download
    // stands paused.
    EXPECT_EQ(derive_bar(view()), Bar(bar::Downloading{.build = "0.4.3",
                                                       .done = 400,
                                                       .total = 1000,
                                                       .bytesPerS = 0,
                                                       .secondsLeft = 0,
                                                       .paused = true}));

    // Without progress the idle rules apply.
    session.progress.reset();
    // Without progress the pause has nothing to show, so the known update with its 1000 bytes
    // comes back.
    EXPECT_EQ(derive_bar(view()), Bar(bar::UpdateFound{"0.4.3", 1000}));

    // Without a known update, neither.
    session.progress = DownloadAmounts{400, 1000, 250};
    // Installing the published manifest leaves no update, and nothing is being applied, so the
    // paused progress is hidden.
    install(update);
    EXPECT_EQ(view().activity, Activity::none);

    // Not paused: nothing runs, so nothing downloads.
    session.latestManifest = test::manifest("0.4.4", {test::entry("Game.exe", 10, 'c')}, 3);
    session.paused = false;
    // An update is known and progress exists, but without the pause flag an idle session shows no
    // download.
    EXPECT_EQ(view().activity, Activity::none);
}

TEST_F(BarViewFixture, LaunchingCountsAsIdleForAPausedFirstInstall) {
    // Nothing installed and a manifest published, so the update counts as known even though no
    // check has finished.
    session.latestManifest = test::manifest("0.4.2", {test::entry("Game.exe", 100, 'a')});
    session.paused = true;
    session.progress = DownloadAmounts{40, 100, 0};
    session.jobState = JobState::launching;  // launching counts as idle
    const Bar bar = derive_bar(view());
    ASSERT_EQ(bar_kind(bar), BarKind::downloading);
    EXPECT_TRUE(std::get<bar::Downloading>(bar).paused);
}

TEST_F(BarViewFixture, PlayWaitingForItsCheckShowsChecking) {
    install(test::manifest("0.4.2", {test::entry("Game.exe", 100, 'a')}));
    session.checked = true;
    // An online status carrying the installed build, so the first bar is Ready.
    session.status = ServerStatus{true, 3, 20, "EU-1", "0.4.2"};
    EXPECT_EQ(derive_bar(view()), Bar(bar::Ready{"0.4.2"}));

    session.jobState = JobState::launching;
    // Play waits for a check while checked is already true; Checking outranks Ready.
    session.playPending = true;
    EXPECT_TRUE(view().checking);
    EXPECT_EQ(derive_bar(view()), Bar(bar::Checking{}));
}

TEST_F(BarViewFixture, CopiesTheStatusTheErrorAndTheGame) {
    // An offline status without a build: the outer optional is set and the inner one is empty.
    session.status = ServerStatus{false, 0, 0, "EU-1", std::nullopt};
    session.errorText = "The game could not be started. Press Retry.";
    session.gameRunning = true;
    BarView v = view();
    ASSERT_TRUE(v.statusBuild);
    EXPECT_FALSE(*v.statusBuild);
    EXPECT_FALSE(v.online);
    EXPECT_EQ(v.errorText, session.errorText);
    EXPECT_TRUE(v.gameRunning);

    session.status = ServerStatus{true, 1, 2, "EU-1", "0.4.2"};
    v = view();
    EXPECT_EQ(v.statusBuild, std::optional<std::optional<std::string>>("0.4.2"));
    EXPECT_TRUE(v.online);
}

TEST_F(BarViewFixture, CountsTheRetryFromTheStatusDueTime) {
    // 9.2 s rounds up to 10; a due time already passed gives 0.
    session.statusDue = kNow + 9200ms;
    EXPECT_EQ(view().retryInS, 10);
    session.statusDue = kNow - 1s;
    EXPECT_EQ(view().retryInS, 0);
}

TEST_F(BarViewFixture, ShowsAFolderThatIsNotUnicodeWithReplacementCharacters) {
    // The byte 0xFF is not valid UTF-8; the view must show it as U+FFFD and keep the rest of the
    // path.
    session.settings.gameFolder = std::filesystem::path(
        "/games/Qu\xff"
        "arn");
    EXPECT_EQ(view().folder, "/games/Qu\uFFFDarn");
}

}  // namespace
}  // namespace quarn
