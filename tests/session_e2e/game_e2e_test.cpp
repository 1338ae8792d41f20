// The game itself: play starts it (the test game, a real program) with its arguments in its
// folder and ends the launcher when the player wants that, and while it runs the launcher
// touches none of its files.

#include <gtest/gtest.h>

#include "session_e2e.h"
#include "support/test_game.h"
#include "updater/installed.h"

namespace quarn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Games started during the test report through pipes of the test's own and run until the test
// lets them go.
class GameE2e : public SessionE2e {
protected:
    void SetUp() override {
        SessionE2e::SetUp();
        if (IsSkipped()) return;
        game_.emplace(scratch() / "pipes");
    }
    void TearDown() override {
        // The pipes' names leave the environment only once no session can start a game.
        stop_session();
        game_.reset();
        SessionE2e::TearDown();
    }

    std::optional<TestGame> game_;
};

TEST_F(GameE2e, PlayStartsTheGameInItsFolderWithItsArgumentsAndEndsTheLauncher) {
    world_->publish(small_build("1.0.0"));
    ASSERT_TRUE(install_latest());
    ASSERT_TRUE(saved_settings().closeOnPlay);

    const std::size_t from = log().size();
    send(cmd::Play{});
    auto running = await("the game running", bar_is(BarKind::gameRunning), from);
    ASSERT_TRUE(running);
    EXPECT_EQ(bar_text(running->bar), (BarText{"The game is running", "PLAY", false}));
    // Play asks the file host once more, and then starts the game.
    EXPECT_EQ(bar_kinds(snapshots(), from),
              (std::vector{BarKind::checking, BarKind::ready, BarKind::gameRunning}))
        << bar_story(snapshots(), from);
    const std::optional<GameRecord> started = game_->next_record();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->arguments,
              (std::vector<std::string>{"-TavoServer=127.0.0.1:7777",
                                        "-TavoBackend=" + world_->backend_url()}));
    EXPECT_EQ(fs::path(started->folder), fs::canonical(game()));
    // Close on play: the session asked the program to end, once.
    EXPECT_EQ(exits(), 1);
}

TEST_F(GameE2e, WhileTheGameRunsNothingIsAppliedRepairedMovedOrRemoved) {
    const PublishedBuild& first = world_->publish(small_build("1.0.0"));
    Settings settings = default_settings();
    settings.closeOnPlay = false;
    write_settings(settings);
    SessionTimings timings = e2e_timings();
    timings.checkPeriod = 2s;
    ASSERT_TRUE(install_latest(timings));
    const fs::path damaged = game() / "data/textures.pak";
    flip_a_byte(damaged);
    const std::string damaged_hash = file_hash(damaged);

    send(cmd::Play{});
    const auto running = await_index("the game running", bar_is(BarKind::gameRunning));
    ASSERT_TRUE(running);
    ASSERT_TRUE(game_->next_record());
    EXPECT_EQ(exits(), 0);

    // A new build comes out while the game runs, and the player asks for everything else.
    const std::size_t served_before = world_->server().served().size();
    ServerStatus status = GameWorld::default_status();
    status.build = "1.0.1";
    world_->set_status(status);
    send(cmd::WindowShown{true});  // the status is asked for at once
    const PublishedBuild& second = world_->publish(next_build(first.spec, "1.0.1"));
    ASSERT_TRUE(await("the new build's notes",
                      [](const Snapshot& s) { return s.notes && s.notes->size() == 2; }));
    const fs::path elsewhere = scratch() / "Elsewhere";
    send(cmd::Repair{});
    send(cmd::Move{elsewhere.string()});
    send(cmd::Uninstall{});
    send(cmd::SetStartWithWindows{true});  // comes after them all: its snapshot ends the wait
    ASSERT_TRUE(await("the last command handled",
                      [](const Snapshot& s) { return s.settings.startWithWindows; }));

    const std::vector<Snapshot> seen = snapshots();
    for (std::size_t i = *running; i < seen.size(); ++i) {
        EXPECT_EQ(bar_kind(seen[i].bar), BarKind::gameRunning) << "[" << i << "]";
        EXPECT_EQ(seen[i].installedBuild, "1.0.0") << "[" << i << "]";
        EXPECT_EQ(seen[i].settings.gameFolder, game().string()) << "[" << i << "]";
    }
    EXPECT_TRUE(game_files_served(*world_, served_before).empty());
    EXPECT_EQ(load_installed(game()).manifest->build, "1.0.0");
    EXPECT_EQ(file_hash(damaged), damaged_hash);
    EXPECT_FALSE(fs::exists(elsewhere));
    EXPECT_EQ(saved_settings().gameFolder, game());

    // The game ends: the update comes in, and the damaged file can be repaired.
    std::size_t from = log().size();
    game_->release();
    ASSERT_TRUE(await("the new build installed", [](const Snapshot& s) {
        return s.installedBuild == "1.0.1" && bar_kind(s.bar) == BarKind::ready;
    }));
    // (The check that saw the new notes may have read the build list just before it was
    // published: the bar then says that the server runs another build until the next check.)
    EXPECT_EQ(leaving_out(bar_kinds(snapshots(), from), {BarKind::serverOtherBuild}),
              (std::vector{BarKind::downloading, BarKind::applying, BarKind::ready}))
        << bar_story(snapshots(), from);
    EXPECT_EQ(game_files_served(*world_, served_before).size(), 2u);

    const std::size_t served_after_update = world_->server().served().size();
    from = log().size();
    send(cmd::Repair{});
    const auto repairing = await_index("the files being checked", bar_is(BarKind::repairing), from);
    ASSERT_TRUE(repairing);
    ASSERT_TRUE(await("the game repaired", bar_is(BarKind::ready), *repairing));
    EXPECT_EQ(hashes_served(*world_, served_after_update),
              std::vector<std::string>{hash_of(second, "data/textures.pak")});
    expect_installed(game(), second);
}

}  // namespace
}  // namespace quarn::test
