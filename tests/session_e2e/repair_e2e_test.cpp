// An installed game whose files went wrong: one damaged while the launcher runs (repair), one
// edited while it was closed (the next start), and an apply that the launcher did not live to
// finish (the next start finishes it, fetching only what it lacks).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/settings/settings.h"
#include "manifest/documents.h"
#include "session_e2e.h"
#include "support/scratch.h"
#include "updater/installed.h"
#include "updater/staging.h"

namespace quarn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

SnapshotCheck shows_ready(std::string build) {
    return [build](const Snapshot& s) {
        return s.installedBuild == build && bar_kind(s.bar) == BarKind::ready;
    };
}

TEST_F(SessionE2e, RepairFetchesOnlyTheDamagedFile) {
    const PublishedBuild& build = world_->publish(small_build("1.0.0"));
    ASSERT_TRUE(install_latest());
    flip_a_byte(game() / "data/textures.pak");

    const std::size_t served_before = world_->server().served().size();
    const std::size_t from = log().size();
    send(cmd::Repair{});
    const auto checking = await_index("the files being checked", bar_is(BarKind::repairing), from);
    ASSERT_TRUE(checking);
    const BarText text = bar_text(snapshots()[*checking].bar);
    EXPECT_TRUE(text.line.starts_with("Checking files… ") && text.line.ends_with("%")) << text.line;
    EXPECT_EQ(text.button, "PLAY");
    EXPECT_FALSE(text.enabled);
    ASSERT_TRUE(await("the game repaired", bar_is(BarKind::ready), *checking));
    EXPECT_EQ(bar_kinds(snapshots(), from), (std::vector{BarKind::repairing, BarKind::downloading,
                                                         BarKind::applying, BarKind::ready}))
        << bar_story(snapshots(), from);

    EXPECT_EQ(hashes_served(*world_, served_before),
              std::vector<std::string>{hash_of(build, "data/textures.pak")});
    EXPECT_EQ(game_files_served(*world_, served_before).size(), 1u);
    expect_installed(game(), build);
}

TEST_F(SessionE2e, TheNextStartFetchesOnlyTheFileEditedMeanwhile) {
    const PublishedBuild& build = world_->publish(small_build("1.0.0"));
    ASSERT_TRUE(install_latest());
    stop_session();
    const fs::path edited = game() / "data/maps/harbour.map";
    write_test_file(edited, read_test_file(edited) + "the player's own road");

    const std::size_t served_before = world_->server().served().size();
    start_session();
    ASSERT_TRUE(await("the game up to date again", shows_ready("1.0.0")));
    EXPECT_EQ(
        leaving_out(bar_kinds(snapshots()), {BarKind::worldOffline}),
        (std::vector{BarKind::checking, BarKind::downloading, BarKind::applying, BarKind::ready}))
        << bar_story(snapshots());
    EXPECT_EQ(hashes_served(*world_, served_before),
              std::vector<std::string>{hash_of(build, "data/maps/harbour.map")});
    EXPECT_EQ(game_files_served(*world_, served_before).size(), 1u);
    expect_installed(game(), build);
}

// A file found damaged, by a repair or at the next start, while the game's disk is full: the
// record cannot take the mark, so the bar says there is no room rather than that the game is up
// to date, and nothing is fetched. Once there is room, RETRY marks the file and it is fetched.
class DamageOnAFullDisk : public SessionE2e, public testing::WithParamInterface<bool> {};

TEST_P(DamageOnAFullDisk, IsShownUntilRetryMarksTheFileAndFetchesIt) {
    const bool at_start = GetParam();
    auto disk = ScopedMount::tmpfs(scratch() / "Disk", "size=1m");
    if (!disk) GTEST_SKIP() << "mounting is not allowed here";
    const fs::path folder = disk->path() / "Quarn";
    Settings settings = default_settings();
    settings.gameFolder = folder;
    write_settings(settings);
    const PublishedBuild& build = world_->publish(small_build("1.0.0"));
    ASSERT_TRUE(install_latest());
    if (at_start) stop_session();
    flip_a_byte(folder / "data/world.pak");
    fill_disk(disk->path() / "filler");

    const std::size_t served_before = world_->server().served().size();
    std::size_t from = 0;
    if (at_start) {
        start_session();
    } else {
        from = log().size();
        send(cmd::Repair{});
    }
    const auto refused = await("the full disk's text", bar_is(BarKind::error), from);
    ASSERT_TRUE(refused);
    EXPECT_EQ(
        bar_text(refused->bar),
        (BarText{"There is not enough free space. Free some and press Retry.", "RETRY", true}));
    const Installed record = load_installed(folder);
    ASSERT_TRUE(record.manifest);
    for (const FileEntry& e : record.manifest->files) {
        EXPECT_EQ(e.sha256, hash_of(build, e.path)) << "nothing marked: " << e.path;
    }

    fs::remove(disk->path() / "filler");
    from = log().size();
    send(cmd::Retry{});
    ASSERT_TRUE(await("the game repaired", shows_ready("1.0.0"), from));
    EXPECT_EQ(hashes_served(*world_, served_before),
              std::vector<std::string>{hash_of(build, "data/world.pak")});
    expect_installed(folder, build);
    stop_session();  // before the disk goes
}

INSTANTIATE_TEST_SUITE_P(SessionE2e, DamageOnAFullDisk, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("AtTheNextStart")
                                               : std::string("ByARepair");
                         });

// The state an apply leaves when the launcher is killed half-way through it, as the
// installation store records it: the new build is being applied, one of its new files is in
// place already, and the other one is still staged, or (when `lost_one`) lost.
class InterruptedApply : public SessionE2e, public testing::WithParamInterface<bool> {};

TEST_P(InterruptedApply, IsFinishedAtTheNextStartFetchingOnlyWhatItLacks) {
    const bool lost_one = GetParam();
    const PublishedBuild& first = world_->publish(small_build("1.0.0"));
    ASSERT_TRUE(install_latest());
    stop_session();

    const PublishedBuild& second = world_->publish(next_build(first.spec, "1.0.1"));
    ServerStatus status = GameWorld::default_status();
    status.build = "1.0.1";
    world_->set_status(status);
    const auto manifest = read_manifest(read_test_file(
        world_->host_tree() / "game/manifests" / (std::to_string(second.sequence) + ".json")));
    ASSERT_TRUE(manifest);
    Installed record = load_installed(game());
    record.applying = *manifest;
    ASSERT_TRUE(save_installed(game(), record));
    write_test_file(game() / "data/maps/new_1.0.1.map",
                    read_test_file(second.folder / "data/maps/new_1.0.1.map"));
    const std::string world_pak = hash_of(second, "data/world.pak");
    if (!lost_one) {
        write_test_file(staging_folder(game()) / world_pak,
                        read_test_file(second.folder / "data/world.pak"));
    }

    const std::size_t served_before = world_->server().served().size();
    start_session();
    ASSERT_TRUE(await("the new build installed", shows_ready("1.0.1")));
    const std::vector<Snapshot> seen = snapshots();
    // The unfinished apply comes first, before anything is checked or fetched.
    EXPECT_EQ(bar_kind(seen.front().bar), BarKind::applying) << bar_story(seen);
    EXPECT_EQ(bar_text(seen.front().bar), (BarText{"Installing…", "PLAY", false}));
    // (Whether the check or the status answered before the apply ended does not matter here.)
    const std::vector<BarKind> kinds =
        leaving_out(bar_kinds(seen), {BarKind::checking, BarKind::worldOffline});
    if (lost_one) {
        std::vector expected{BarKind::applying, BarKind::downloading, BarKind::applying,
                             BarKind::ready};
        // The check's first report names the build for the first time, and a new build for
        // the session cancels the download under way; when that report comes while the lost
        // file is fetched, the next step finds the file lacking again and fetches the rest of
        // it: one more round. That download began before the check answered, so it names no
        // build yet.
        const auto first_download = std::find_if(seen.begin(), seen.end(),
                                                 [](const Snapshot& s) { return downloading(s); });
        const bool before_the_check =
            first_download != seen.end() && downloading(*first_download)->build.empty();
        if (before_the_check && kinds.size() == expected.size() + 2) {
            expected.insert(expected.begin() + 1, {BarKind::downloading, BarKind::applying});
        }
        EXPECT_EQ(kinds, expected) << bar_story(seen);
        EXPECT_EQ(hashes_served(*world_, served_before), std::vector<std::string>{world_pak});
        EXPECT_LE(game_files_served(*world_, served_before).size(), expected.size() == 4 ? 1u : 2u);
    } else {
        EXPECT_EQ(kinds, (std::vector{BarKind::applying, BarKind::ready})) << bar_story(seen);
        EXPECT_TRUE(game_files_served(*world_, served_before).empty());
    }
    expect_installed(game(), second);
    EXPECT_FALSE(fs::exists(game() / "data/maps/old.map"));
    EXPECT_FALSE(fs::exists(staging_folder(game())));
}

// The same next start, the lost file large and the download slow: PAUSE holds it (no
// "Installing…", no download started again) with the bar paused where it stood, and RESUME takes
// the apply up again until the new build is installed.
TEST_F(SessionE2e, PauseHoldsTheDownloadOfWhatAnInterruptedApplyLacks) {
    constexpr std::uint64_t kLimit = 160 * 1024;
    const PublishedBuild& first = world_->publish(small_build("1.0.0"));
    ASSERT_TRUE(install_latest());
    stop_session();

    BuildSpec spec = next_build(first.spec, "1.0.1");
    spec.files.push_back({"data/big.pak", 384 * 1024, 0});
    const PublishedBuild& second = world_->publish(spec);
    ServerStatus status = GameWorld::default_status();
    status.build = "1.0.1";
    world_->set_status(status);
    const auto manifest = read_manifest(read_test_file(
        world_->host_tree() / "game/manifests" / (std::to_string(second.sequence) + ".json")));
    ASSERT_TRUE(manifest);
    Installed record = load_installed(game());
    record.applying = *manifest;
    ASSERT_TRUE(save_installed(game(), record));
    for (const char* path : {"data/maps/new_1.0.1.map", "data/world.pak"}) {
        write_test_file(staging_folder(game()) / hash_of(second, path),
                        read_test_file(second.folder / path));
    }
    Settings settings = saved_settings();
    settings.limitBytesPerS = kLimit;
    write_settings(settings);

    start_session();
    // Once the check has named the published build (the download is of "1.0.1" then), so that
    // no check that reports later changes what the bar shows while it is paused.
    const auto under_way = await("the lost file being fetched", [](const Snapshot& s) {
        const bar::Downloading* d = downloading(s);
        return d && !d->paused && d->build == "1.0.1" && d->done >= 96 * 1024;
    });
    ASSERT_TRUE(under_way);
    std::size_t from = log().size();
    send(cmd::Pause{});
    const auto paused = await(
        "the download paused",
        [](const Snapshot& s) {
            const bar::Downloading* d = downloading(s);
            return d && d->paused;
        },
        from);
    ASSERT_TRUE(paused);
    const bar::Downloading frozen = *downloading(*paused);
    EXPECT_LT(frozen.done, frozen.total);
    EXPECT_EQ(frozen.build, "1.0.1");
    EXPECT_EQ(bar_text(paused->bar).button, "RESUME");

    // While paused nothing moves: no apply, no download, the bar where it stood.
    from = log().size();
    EXPECT_TRUE(none_within(
        [&](const Snapshot& s) {
            const bar::Downloading* d = downloading(s);
            return !d || !d->paused || d->done != frozen.done;
        },
        from, 1500ms))
        << bar_story(snapshots(), from);

    send(cmd::Resume{});
    ASSERT_TRUE(await("the new build installed", shows_ready("1.0.1")));
    expect_installed(game(), second);
    EXPECT_FALSE(fs::exists(staging_folder(game())));
}

INSTANTIATE_TEST_SUITE_P(SessionE2e, InterruptedApply, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("WithAFileLost")
                                               : std::string("WithEveryFileAtHand");
                         });

}  // namespace
}  // namespace quarn::test
