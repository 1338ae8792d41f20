// A first start, the install, an update of the installed game and its removal, as a player
// meets them.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "session_e2e.h"
#include "updater/installed.h"
#include "updater/staging.h"

namespace quarn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(SessionE2e, AFreshStartShowsThePublishedBuildAndInstallsIt) {
    const PublishedBuild& build = world_->publish(small_build("1.0.0"));
    start_session();

    // Nothing is known yet: the first bar says that the launcher is checking.
    auto first = await("a first snapshot", [](const Snapshot&) { return true; });
    ASSERT_TRUE(first);
    EXPECT_EQ(bar_text(first->bar), (BarText{"Checking for updates…", "PLAY", false}));
    EXPECT_FALSE(first->installedBuild);

    // Then the build on offer, the patch notes, the world's status and the news.
    auto offered = await("the build offered with the status and the news", [](const Snapshot& s) {
        return bar_kind(s.bar) == BarKind::notInstalled && s.status && s.news && !s.news->empty();
    });
    ASSERT_TRUE(offered);
    const auto& not_installed = std::get<bar::NotInstalled>(offered->bar);
    EXPECT_EQ(not_installed.bytes, download_bytes(build));
    EXPECT_EQ(not_installed.folder, game().string());
    const nlohmann::json json = snapshot_to_json(*offered);
    EXPECT_EQ(json["bar"]["kind"], "notInstalled");
    EXPECT_EQ(json["barText"]["line"],
              "Not installed · " + size_text(download_bytes(build)) + " · " + game().string());
    EXPECT_EQ(json["barText"]["button"], "INSTALL");
    EXPECT_EQ(json["barText"]["enabled"], true);
    EXPECT_EQ(json["settings"]["gameFolder"], game().string());
    EXPECT_EQ(offered->status, GameWorld::default_status());
    EXPECT_EQ(*offered->news, world_->default_news());
    EXPECT_FALSE(offered->newsStale);
    ASSERT_TRUE(offered->notes);
    ASSERT_EQ(offered->notes->size(), 1u);
    EXPECT_EQ(offered->notes->at(0).build, "1.0.0");
    EXPECT_FALSE(offered->installedBuild);
    EXPECT_EQ(offered->installedBytes, 0u);
    // Looking costs the game folder nothing.
    EXPECT_FALSE(fs::exists(game()));

    // Slow enough that the download is seen under way.
    world_->set_file_rate(48 * 1024);
    const std::size_t from = log().size();
    send(cmd::Install{});
    auto ready = await("the build up to date", bar_is(BarKind::ready), from);
    ASSERT_TRUE(ready);
    const std::vector<Snapshot> seen = snapshots();
    EXPECT_EQ(bar_kinds(seen, from),
              (std::vector{BarKind::downloading, BarKind::applying, BarKind::ready}))
        << bar_story(seen, from);

    // The download's amounts rose and never went back.
    std::vector<std::uint64_t> done;
    for (std::size_t i = from; i < seen.size(); ++i) {
        const bar::Downloading* d = downloading(seen[i]);
        if (!d) continue;
        EXPECT_EQ(d->build, "1.0.0");
        EXPECT_EQ(d->total, download_bytes(build));
        EXPECT_FALSE(d->paused);
        if (done.empty() || done.back() != d->done) done.push_back(d->done);
    }
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end())) << testing::PrintToString(done);
    EXPECT_GE(done.size(), 3u) << testing::PrintToString(done);

    EXPECT_EQ(bar_text(ready->bar), (BarText{"Up to date · build 1.0.0", "PLAY", true}));
    EXPECT_EQ(ready->installedBuild, "1.0.0");
    EXPECT_EQ(ready->installedBytes, installed_bytes(build));
    expect_installed(game(), build);
    EXPECT_FALSE(fs::exists(staging_folder(game())));
    // Each file came once, whole.
    const auto served = game_files_served(*world_);
    EXPECT_EQ(served.size(), hashes_served(*world_).size());
    for (const ServedRequest& r : served) EXPECT_EQ(r.status, 200) << r.target;

    // What the launcher remembers for the next start.
    const Settings saved = saved_settings();
    EXPECT_EQ(saved.highestSequence, build.sequence);
    ASSERT_TRUE(saved.config);
    EXPECT_EQ(saved.config->backendUrl, world_->backend_url());
    EXPECT_EQ(saved.cachedNews, world_->default_news());
    EXPECT_TRUE(saved.lastOnlineMs);
    EXPECT_EQ(saved.gameFolder, game());
}

TEST_F(SessionE2e, AnUpdateFetchesOnlyChangedFilesAndTheRemovalKeepsThePlayersOwn) {
    const PublishedBuild& first = world_->publish(small_build("1.0.0"));
    auto installed = install_latest();
    ASSERT_TRUE(installed);
    EXPECT_EQ(bar_kind(installed->bar), BarKind::ready);

    // A new build: one file changed, one dropped, one added.
    const std::size_t served_before = world_->server().served().size();
    const PublishedBuild& second = world_->publish(next_build(first.spec, "1.0.1"));
    const std::size_t from = log().size();
    // The world still runs the old build: the launcher waits for it.
    auto updated = await("the new build installed", [](const Snapshot& s) {
        return s.installedBuild == "1.0.1" && bar_kind(s.bar) == BarKind::serverOtherBuild;
    });
    ASSERT_TRUE(updated);
    EXPECT_EQ(bar_text(updated->bar),
              (BarText{"The server runs build 1.0.0. Waiting for it to update.", "PLAY", false}));
    EXPECT_EQ(bar_kinds(snapshots(), from),
              (std::vector{BarKind::downloading, BarKind::applying, BarKind::serverOtherBuild}))
        << bar_story(snapshots(), from);
    std::vector<std::string> changed = {hash_of(second, "data/world.pak"),
                                        hash_of(second, "data/maps/new_1.0.1.map")};
    std::sort(changed.begin(), changed.end());
    EXPECT_EQ(hashes_served(*world_, served_before), changed);
    EXPECT_EQ(game_files_served(*world_, served_before).size(), 2u);
    expect_installed(game(), second);
    EXPECT_FALSE(fs::exists(game() / "data/maps/old.map"));
    EXPECT_FALSE(fs::exists(staging_folder(game())));
    EXPECT_EQ(updated->installedBytes, installed_bytes(second));
    ASSERT_TRUE(updated->notes);
    EXPECT_EQ(updated->notes->size(), 2u);

    // The world catches up; the next status says so.
    ServerStatus status = GameWorld::default_status();
    status.build = "1.0.1";
    world_->set_status(status);
    send(cmd::WindowShown{true});  // asks for the status at once
    ASSERT_TRUE(await("the game ready", bar_is(BarKind::ready), from));

    // The player keeps screenshots and a map of their own in the game folder.
    write_test_file(game() / "screenshots/first.png", "a picture");
    write_test_file(game() / "data/maps/mine.map", "my own map");
    const std::size_t before_removal = log().size();
    send(cmd::Uninstall{});
    auto removed = await("the game removed", bar_is(BarKind::notInstalled), before_removal);
    ASSERT_TRUE(removed);
    EXPECT_EQ(bar_kinds(snapshots(), before_removal),
              (std::vector{BarKind::removing, BarKind::notInstalled}))
        << bar_story(snapshots(), before_removal);
    auto removing = log().wait_for(bar_is(BarKind::removing), before_removal, 0ms);
    ASSERT_TRUE(removing);
    EXPECT_EQ(bar_text(removing->bar), (BarText{"Removing the game…", "PLAY", false}));
    EXPECT_EQ(std::get<bar::NotInstalled>(removed->bar).bytes, download_bytes(second));
    EXPECT_FALSE(removed->installedBuild);
    EXPECT_EQ(removed->installedBytes, 0u);
    for (const PublishedFile& f : second.files) {
        EXPECT_FALSE(fs::exists(game() / f.path)) << f.path;
    }
    EXPECT_FALSE(fs::exists(launcher_folder(game())));
    EXPECT_EQ(list_tree(game()),
              (std::vector<std::string>{"data/", "data/maps/", "data/maps/mine.map", "screenshots/",
                                        "screenshots/first.png"}));
    EXPECT_EQ(read_test_file(game() / "data/maps/mine.map"), "my own map");
}

// The world's server is updated right after a build is published: the first status that names
// the new build brings the update check forward, so the update is found and installed without
// waiting for the periodic check (here an hour away).
TEST_F(SessionE2e, AServerRunningANewerBuildBringsTheUpdateCheckForward) {
    SessionTimings timings = e2e_timings();
    timings.checkPeriod = std::chrono::hours(1);
    const PublishedBuild& first = world_->publish(small_build("1.0.0"));
    auto installed = install_latest(timings);
    ASSERT_TRUE(installed);
    EXPECT_EQ(bar_kind(installed->bar), BarKind::ready);

    const PublishedBuild& second = world_->publish(next_build(first.spec, "1.0.1"));
    ServerStatus status = GameWorld::default_status();
    status.build = "1.0.1";
    world_->set_status(status);
    const std::size_t from = log().size();
    send(cmd::WindowShown{true});  // asks for the status at once
    ASSERT_TRUE(await(
        "the new build installed",
        [](const Snapshot& s) {
            return s.installedBuild == "1.0.1" && bar_kind(s.bar) == BarKind::ready;
        },
        from));
    expect_installed(game(), second);
}

}  // namespace
}  // namespace quarn::test
