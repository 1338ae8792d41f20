// The servers as the launcher meets them over time: a backend that is away (the world shown
// offline with its countdown, the news kept from the last run and marked stale), a file host
// that is down and comes back, the status asked for less often while the window is minimized,
// and a launcher that publishes nothing while nothing changes.

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "session_e2e.h"

namespace quarn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kStatusTarget = "/backend/api/status";

// How many status answers the snapshots from position `from` on show: each one that says the
// world is online moves the last-online time.
std::size_t answers(const std::vector<Snapshot>& seen, std::size_t from) {
    std::set<std::int64_t> times;
    std::optional<std::int64_t> before;
    if (from > 0) before = seen[from - 1].lastOnlineMs;
    for (std::size_t i = from; i < seen.size(); ++i) {
        if (seen[i].lastOnlineMs && seen[i].lastOnlineMs != before)
            times.insert(*seen[i].lastOnlineMs);
    }
    return times.size();
}

std::size_t status_requests(const GameWorld& world) {
    const std::vector<std::string> targets = world.server().requested();
    return std::count(targets.begin(), targets.end(), kStatusTarget);
}

TEST_F(SessionE2e, AnAbsentBackendShowsTheWorldOfflineWithItsCountdownAndTheStaleNews) {
    world_->publish(small_build("1.0.0"));
    // The status and the news are asked for again within a second, so that an answer lost to
    // a loaded machine (the backend's time limit is short) is soon made good.
    SessionTimings first_run = e2e_timings();
    first_run.statusPeriodShown = 1s;
    first_run.newsPeriod = 1s;
    ASSERT_TRUE(install_latest(first_run));
    // The install can end before the first answers; the settings keep them once they came.
    ASSERT_TRUE(await("the status and the news answered", [](const Snapshot& s) {
        return s.lastOnlineMs && s.news && !s.news->empty() && !s.newsStale;
    }));
    stop_session();
    const Settings remembered = saved_settings();
    ASSERT_EQ(remembered.cachedNews, world_->default_news());
    ASSERT_TRUE(remembered.lastOnlineMs);

    world_->set_backend(BackendMode::failing, 503);
    SessionTimings timings = e2e_timings();
    timings.statusPeriodShown = 3s;
    start_session(timings);
    // The news and the time the world was last seen come from the last run at once.
    auto first = await("a first snapshot", [](const Snapshot&) { return true; });
    ASSERT_TRUE(first);
    EXPECT_EQ(*first->news, remembered.cachedNews);
    EXPECT_FALSE(first->newsStale);
    EXPECT_EQ(first->lastOnlineMs, remembered.lastOnlineMs);

    auto stale = await("the news marked stale", [](const Snapshot& s) { return s.newsStale; });
    ASSERT_TRUE(stale);
    EXPECT_EQ(*stale->news, remembered.cachedNews);
    EXPECT_EQ(stale->lastOnlineMs, remembered.lastOnlineMs);

    // The bar counts down to the next status request, second by second (from the period of
    // 3 s once a request has gone out and failed).
    const auto offline = await_index("the world offline", bar_is(BarKind::worldOffline));
    ASSERT_TRUE(offline);
    auto countdown = [from = *offline](const std::vector<Snapshot>& seen) {
        std::vector<int> values;
        for (std::size_t i = from; i < seen.size(); ++i) {
            const auto* w = std::get_if<bar::WorldOffline>(&seen[i].bar);
            const int value = w ? w->retryInS : -1;
            if (values.empty() || values.back() != value) values.push_back(value);
        }
        return values;
    };
    const std::vector<int> full_count = {3, 2, 1};
    auto counted_down = [&](const std::vector<Snapshot>& seen) {
        const std::vector<int> values = countdown(seen);
        return std::search(values.begin(), values.end(), full_count.begin(), full_count.end()) !=
               values.end();
    };
    EXPECT_TRUE(await_story("a countdown from 3 s", counted_down))
        << testing::PrintToString(countdown(snapshots()));
    const std::vector<Snapshot> seen = snapshots();
    for (std::size_t i = *offline; i < seen.size(); ++i) {
        if (bar_kind(seen[i].bar) != BarKind::worldOffline || seen[i].status) {
            ADD_FAILURE() << "[" << i << "] the world is not offline:" << bar_story(seen, *offline);
            break;
        }
    }
    const nlohmann::json json = snapshot_to_json(seen[*offline]);
    const int retry = json["bar"]["retryInS"];
    EXPECT_EQ(json["barText"]["line"],
              "Up to date · build 1.0.0 · the world is offline, checking again in " +
                  std::to_string(retry) + " s");
    EXPECT_EQ(json["barText"]["button"], "PLAY");
    EXPECT_EQ(json["barText"]["enabled"], false);
    EXPECT_TRUE(json["status"].is_null());

    // The backend comes back: the next status request finds the world.
    world_->set_backend(BackendMode::serving);
    auto back = await("the world back", bar_is(BarKind::ready), *offline);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->status, GameWorld::default_status());
    EXPECT_GT(back->lastOnlineMs, remembered.lastOnlineMs);
}

TEST_F(SessionE2e, AFileHostThatIsDownShowsTheConnectionTextUntilRetryFindsItBack) {
    const PublishedBuild& build = world_->publish(small_build("1.0.0"));
    world_->stop_server();
    start_session();
    auto down = await("the connection text", bar_is(BarKind::error));
    ASSERT_TRUE(down);
    EXPECT_EQ(bar_text(down->bar),
              (BarText{"The download failed. Check your connection.", "RETRY", true}));
    EXPECT_EQ(bar_kinds(snapshots()), (std::vector{BarKind::checking, BarKind::error}));
    EXPECT_FALSE(down->status);
    EXPECT_FALSE(down->notes && !down->notes->empty());

    world_->restart_server();
    const std::size_t from = log().size();
    send(cmd::Retry{});
    auto offered = await("the build offered", bar_is(BarKind::notInstalled), from);
    ASSERT_TRUE(offered);
    EXPECT_EQ(bar_kinds(snapshots(), from), (std::vector{BarKind::checking, BarKind::notInstalled}))
        << bar_story(snapshots(), from);
    EXPECT_EQ(std::get<bar::NotInstalled>(offered->bar).bytes, download_bytes(build));
    send(cmd::Install{});
    ASSERT_TRUE(await("the build installed", [](const Snapshot& s) {
        return s.installedBuild == "1.0.0" && bar_kind(s.bar) == BarKind::ready;
    }));
    expect_installed(game(), build);
}

TEST_F(SessionE2e, AMinimizedWindowSlowsTheStatusDownAndShowingItAsksAtOnce) {
    world_->publish(small_build("1.0.0"));
    SessionTimings timings = e2e_timings();
    timings.statusPeriodShown = 200ms;  // the hidden period stays at its 60 s
    start_session(timings);
    // Shown: the status comes again and again (each answer moves the last-online time).
    ASSERT_TRUE(await_story("three status answers", [](const std::vector<Snapshot>& seen) {
        return answers(seen, 0) >= 3;
    }));

    send(cmd::WindowShown{false});
    send(cmd::SetCloseOnPlay{false});  // its snapshot shows that the window's state was taken
    ASSERT_TRUE(await("the minimized window taken",
                      [](const Snapshot& s) { return !s.settings.closeOnPlay; }));
    const std::size_t requests_hidden = status_requests(*world_);
    std::size_t from = log().size();
    // Seven shown periods pass: at most the request already due goes out.
    EXPECT_FALSE(story_within(
        [from](const std::vector<Snapshot>& seen) { return answers(seen, from) >= 2; }, 1500ms))
        << "the status was still asked for " << answers(snapshots(), from) << " times";
    EXPECT_LE(status_requests(*world_), requests_hidden + 1);

    from = log().size();
    const std::optional<std::int64_t> before_shown = snapshots().back().lastOnlineMs;
    send(cmd::WindowShown{true});
    ASSERT_TRUE(await(
        "a status answer at once",
        [before_shown](const Snapshot& s) { return s.lastOnlineMs > before_shown; }, from, 10s));
}

TEST_F(SessionE2e, FiveSecondsIdleAtUpToDatePublishNothing) {
    world_->publish(small_build("1.0.0"));
    // The program's own rhythms: the status every 10 s, the news and the check every 300 s.
    ASSERT_TRUE(install_latest(SessionTimings{}));
    // A status answer now, so that the next one is due 10 s from here.
    std::size_t from = log().size();
    const std::optional<std::int64_t> before = snapshots().back().lastOnlineMs;
    send(cmd::WindowShown{true});
    ASSERT_TRUE(await(
        "a fresh status answer", [before](const Snapshot& s) { return s.lastOnlineMs > before; },
        from));
    ASSERT_EQ(bar_kind(snapshots().back().bar), BarKind::ready);

    from = log().size();
    EXPECT_TRUE(none_within([](const Snapshot&) { return true; }, from, 5s))
        << bar_story(snapshots(), from);
}

}  // namespace
}  // namespace quarn::test
