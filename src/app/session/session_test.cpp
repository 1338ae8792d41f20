/*
 * Tests make_session's starting record and build_snapshot's mapping of the record to a snapshot.
 * Every session is built at the fixed steady time kNow, so due times compare exactly as offsets
 * from it.
 */
#include "app/session/session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "app/session/session_test_util.h"

namespace quarn {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A fixed point 1000 hours after the clock's epoch; only its offsets matter.
const Clock::time_point kNow = Clock::time_point(1000h);

// Settings whose last-online time, cached news, limit and closeOnPlay make_session and
// build_snapshot are expected to carry over.
Settings remembered_settings() {
    Settings settings = test::settings_with_folder("/games/Quarn");
    settings.lastOnlineMs = 1763116200000;
    settings.cachedNews = {Post{"1", "Saved", "Body", "Event", "2026-11-14", std::nullopt}};
    settings.limitBytesPerS = 2097152;
    settings.closeOnPlay = false;
    return settings;
}

// The status, news and game-running checks are due at kNow, while the periodic check waits the
// default checkPeriod, giving kNow + 300s.
TEST(MakeSession, StartsWithTheInitialValues) {
    const Session s = test::session_at(kNow, remembered_settings());

    EXPECT_EQ(s.settings.gameFolder, "/games/Quarn");
    EXPECT_EQ(s.settingsPath, "/data/Quarn Launcher/settings.json");
    EXPECT_EQ(s.timings, SessionTimings{});

    ASSERT_TRUE(s.installed);
    EXPECT_EQ(*s.installed, Installed{});
    EXPECT_FALSE(s.latestManifest);
    EXPECT_FALSE(s.downloadManifest);
    EXPECT_FALSE(s.progress);

    EXPECT_EQ(s.jobState, JobState::idle);
    EXPECT_EQ(s.jobId, 0u);
    EXPECT_FALSE(s.downloadJob);
    EXPECT_EQ(s.jobPercent, 0);

    EXPECT_FALSE(s.checked);
    EXPECT_FALSE(s.checkInFlight);
    EXPECT_FALSE(s.paused);
    EXPECT_FALSE(s.wantsInstall);
    EXPECT_FALSE(s.playPending);
    EXPECT_FALSE(s.gameRunning);
    EXPECT_FALSE(s.statusInFlight);
    EXPECT_FALSE(s.newsStale);
    EXPECT_FALSE(s.newsInFlight);
    EXPECT_TRUE(s.windowShown);

    // The last time the world was seen online, and the news, as the settings remember them.
    EXPECT_FALSE(s.status);
    EXPECT_EQ(s.lastOnlineMs, 1763116200000);
    ASSERT_TRUE(s.news);
    EXPECT_EQ(*s.news, s.settings.cachedNews);
    ASSERT_TRUE(s.notes);
    EXPECT_TRUE(s.notes->empty());

    EXPECT_FALSE(s.errorText);
    EXPECT_EQ(s.statusDue, kNow);
    EXPECT_EQ(s.newsDue, kNow);
    EXPECT_EQ(s.gameCheckDue, kNow);
    EXPECT_EQ(s.checkDue, kNow + 300s);
    EXPECT_FALSE(s.lastPublished);
}

// With checkPeriod set to 7s the first check is due at kNow + 7s; default Settings give no
// last-online time and an empty, but present, news list.
TEST(MakeSession, TheFirstPeriodicCheckFollowsTheGivenPeriod) {
    auto [tx, rx] = make_channel<SessionMsg>();
    SessionTimings timings;
    timings.checkPeriod = 7s;
    const Session s = make_session(SessionInputs{.settings = Settings{},
                                                 .settingsPath = "/s.json",
                                                 .hostOps = HostOps{},
                                                 .timings = timings,
                                                 .fileHost = nullptr,
                                                 .publisher = SnapshotPublisher{},
                                                 .sender = tx},
                                   kNow);
    EXPECT_EQ(s.checkDue, kNow + 7s);
    EXPECT_FALSE(s.lastOnlineMs);
    EXPECT_TRUE(s.news->empty());
}

// Compares the defaults, so a change to any duration shows here.
TEST(SessionTimings, HoldTheSevenDurations) {
    const SessionTimings t;
    EXPECT_EQ(t.tickInterval, 250ms);
    EXPECT_EQ(t.statusPeriodShown, 10s);
    EXPECT_EQ(t.statusPeriodHidden, 60s);
    EXPECT_EQ(t.newsPeriod, 300s);
    EXPECT_EQ(t.checkPeriod, 300s);
    EXPECT_EQ(t.gameCheckPeriod, 2s);
    EXPECT_EQ(t.playCheckLimit, 4s);
}

// Two entries of 1000 and 3000 bytes give installedBytes 4000; with the check done and the latest
// manifest equal to the installed one, the bar is Ready with that build.
TEST(BuildSnapshot, TakesEveryFieldFromTheRecord) {
    Session s = test::session_at(kNow, remembered_settings());
    const auto installed = test::manifest(
        "0.4.2", {test::entry("Game.exe", 1000, 'a'), test::entry("data.pak", 3000, 'b')});
    s.installed = test::installed(installed);
    s.latestManifest = installed;
    s.checked = true;
    s.status = ServerStatus{true, 3, 20, "EU-1", "0.4.2"};
    s.newsStale = true;
    s.notes = std::make_shared<const std::vector<BuildNotes>>(
        std::vector<BuildNotes>{BuildNotes{"0.4.2", "2026-11-10", 0, {}, {"Faster"}, {}}});

    const Snapshot snapshot = build_snapshot(s, kNow);
    EXPECT_EQ(snapshot.bar, Bar(bar::Ready{"0.4.2"}));
    EXPECT_EQ(snapshot.status, s.status);
    EXPECT_EQ(snapshot.lastOnlineMs, 1763116200000);
    EXPECT_TRUE(snapshot.newsStale);
    EXPECT_EQ(snapshot.settings, (SnapshotSettings{"/games/Quarn", 2097152, false, false}));
    EXPECT_EQ(snapshot.installedBuild, "0.4.2");
    EXPECT_EQ(snapshot.installedBytes, 4000u);
    EXPECT_EQ(snapshot.launcherVersion, "0.1.0");

    // The lists are the record's own, not copies.
    EXPECT_EQ(snapshot.news.get(), s.news.get());
    EXPECT_EQ(snapshot.notes.get(), s.notes.get());
}

// A fresh record has nothing installed and no check done, so there is no build, zero bytes and the
// Checking bar.
TEST(BuildSnapshot, NothingInstalledHasNoBuildAndNoBytes) {
    Session s = test::session_at(kNow);
    s.settings.gameFolder = std::filesystem::path("/games/\xC3(");
    const Snapshot snapshot = build_snapshot(s, kNow);
    EXPECT_FALSE(snapshot.installedBuild);
    EXPECT_EQ(snapshot.installedBytes, 0u);
    EXPECT_EQ(snapshot.settings.gameFolder, "/games/\uFFFD(");
    EXPECT_EQ(snapshot.bar, Bar(bar::Checking{}));
}

// With status due at kNow + 10s, a snapshot 250ms later (9.75s left) equals the published one, but
// one 1s later (9s left) differs.
TEST(BuildSnapshot, AnUnchangedRecordGivesAnEqualSnapshot) {
    Session s = test::session_at(kNow, remembered_settings());
    s.installed = test::installed(test::manifest("0.4.2", {test::entry("Game.exe", 1, 'a')}));
    s.checked = true;
    s.statusDue = kNow + 10s;
    s.lastPublished = build_snapshot(s, kNow);

    // A tick later nothing visible has changed; a second later the retry countdown has.
    EXPECT_EQ(build_snapshot(s, kNow + 250ms), *s.lastPublished);
    EXPECT_NE(build_snapshot(s, kNow + 1s), *s.lastPublished);

    // New news with the same content, as a repeated answer of the backend brings.
    s.news = std::make_shared<const std::vector<Post>>(*s.news);
    EXPECT_EQ(build_snapshot(s, kNow), *s.lastPublished);
}

}  // namespace
}  // namespace quarn
