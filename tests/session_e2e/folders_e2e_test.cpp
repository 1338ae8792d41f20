// Where the game lives: moves to an empty folder, to a folder holding other things (the game
// goes into a "Quarn" folder inside it), to a folder holding a game, and with nothing installed;
// and folders that cannot take the game at all (a read-only disk, a disk too small).

#include <gtest/gtest.h>

#include "session_e2e.h"
#include "updater/installed.h"
#include "updater/staging.h"

namespace quarn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

SnapshotCheck shows_folder(const fs::path& folder) {
    return [text = folder.string()](const Snapshot& s) { return s.settings.gameFolder == text; };
}

bool shows_kind(const std::vector<Snapshot>& seen, std::size_t from, BarKind kind) {
    return std::any_of(seen.begin() + static_cast<std::ptrdiff_t>(from), seen.end(),
                       [kind](const Snapshot& s) { return bar_kind(s.bar) == kind; });
}

TEST_F(SessionE2e, AMoveWithNothingInstalledChangesTheFolderAtOnce) {
    const PublishedBuild& build = world_->publish(small_build("1.0.0"));
    world_->set_file_rate(16 * 1024);
    start_session();
    ASSERT_TRUE(await("the build offered", bar_is(BarKind::notInstalled)));
    // A first install under way leaves staged files in the old folder.
    send(cmd::Install{});
    ASSERT_TRUE(await("the download under way", [&](const Snapshot& s) {
        return downloading(s) && !staging_entries(game()).empty();
    }));

    world_->set_file_rate(0);
    const fs::path chosen = scratch() / "Games";  // not there yet: the game goes there itself
    const std::size_t from = log().size();
    send(cmd::Move{chosen.string()});
    ASSERT_TRUE(await("the new folder", shows_folder(chosen), from));
    EXPECT_EQ(saved_settings().gameFolder, chosen);
    EXPECT_FALSE(fs::exists(staging_folder(game())));

    // The install goes on there, from the start.
    auto installed = await("the build installed in the new folder", [](const Snapshot& s) {
        return s.installedBuild == "1.0.0" && bar_kind(s.bar) == BarKind::ready;
    });
    ASSERT_TRUE(installed);
    EXPECT_FALSE(shows_kind(snapshots(), from, BarKind::moving)) << bar_story(snapshots(), from);
    EXPECT_EQ(installed->settings.gameFolder, chosen.string());
    expect_installed(chosen, build);
    EXPECT_EQ(list_tree(game()), std::vector<std::string>{".launcher/"});
}

TEST_F(SessionE2e, AnInstalledGameMovesIntoEmptyFoldersAndNeverOntoAnotherGame) {
    const PublishedBuild& build = world_->publish(small_build("1.0.0"));
    ASSERT_TRUE(install_latest());

    // An empty folder takes the game itself.
    const fs::path empty = scratch() / "Empty";
    fs::create_directories(empty);
    std::size_t from = log().size();
    send(cmd::Move{empty.string()});
    const auto moving = await_index("the game moving", bar_is(BarKind::moving), from);
    ASSERT_TRUE(moving);
    const BarText text = bar_text(snapshots()[*moving].bar);
    EXPECT_TRUE(text.line.starts_with("Moving the game… ") && text.line.ends_with("%"))
        << text.line;
    EXPECT_FALSE(text.enabled);
    auto moved = await(
        "the game in the empty folder",
        [&](const Snapshot& s) {
            return shows_folder(empty)(s) && bar_kind(s.bar) == BarKind::ready;
        },
        *moving);
    ASSERT_TRUE(moved);
    EXPECT_EQ(bar_kinds(snapshots(), from), (std::vector{BarKind::moving, BarKind::ready}))
        << bar_story(snapshots(), from);
    EXPECT_EQ(saved_settings().gameFolder, empty);
    expect_installed(empty, build);
    EXPECT_FALSE(fs::exists(game() / "Quarn.exe"));
    EXPECT_FALSE(fs::exists(installed_json_path(game())));

    // A folder with other things in it gets a "Quarn" folder of the game's own.
    const fs::path downloads = scratch() / "Downloads";
    write_test_file(downloads / "notes.txt", "the player's notes");
    from = log().size();
    send(cmd::Move{downloads.string()});
    ASSERT_TRUE(await(
        "the game in its own folder inside",
        [&](const Snapshot& s) {
            return shows_folder(downloads / "Quarn")(s) && bar_kind(s.bar) == BarKind::ready;
        },
        from));
    EXPECT_EQ(saved_settings().gameFolder, downloads / "Quarn");
    expect_installed(downloads / "Quarn", build);
    EXPECT_EQ(read_test_file(downloads / "notes.txt"), "the player's notes");
    EXPECT_FALSE(fs::exists(empty / "Quarn.exe"));

    // A folder that holds a game is refused, and left as it was.
    const fs::path other = scratch() / "OtherGame";
    write_test_file(installed_json_path(other),
                    read_test_file(installed_json_path(downloads / "Quarn")));
    const std::string other_record = read_test_file(installed_json_path(other));
    from = log().size();
    send(cmd::Move{other.string()});
    auto refused = await("the move refused", bar_is(BarKind::error), from);
    ASSERT_TRUE(refused);
    EXPECT_EQ(bar_text(refused->bar),
              (BarText{"That folder already holds a game. Choose another one.", "RETRY", true}));
    EXPECT_EQ(refused->settings.gameFolder, (downloads / "Quarn").string());
    EXPECT_EQ(saved_settings().gameFolder, downloads / "Quarn");
    EXPECT_EQ(list_tree(other),
              (std::vector<std::string>{".launcher/", ".launcher/installed.json"}));
    EXPECT_EQ(read_test_file(installed_json_path(other)), other_record);
    expect_installed(downloads / "Quarn", build);

    from = log().size();
    send(cmd::Retry{});
    ASSERT_TRUE(await("the game ready where it was", bar_is(BarKind::ready), from));
}

TEST_F(SessionE2e, AReadOnlyOrTooSmallFolderIsRefusedWithItsText) {
    BuildSpec spec = small_build("1.0.0");
    spec.files.push_back({"data/big.pak", 2 << 20, 0});
    const PublishedBuild& build = world_->publish(spec);
    auto read_only = ScopedMount::tmpfs(scratch() / "ReadOnly", "size=1m");
    if (!read_only || !read_only->make_read_only()) GTEST_SKIP() << "mounting is not allowed here";
    auto small = ScopedMount::tmpfs(scratch() / "Small", "size=1m");
    if (!small) GTEST_SKIP() << "mounting is not allowed here";

    start_session();
    ASSERT_TRUE(await("the build offered", bar_is(BarKind::notInstalled)));
    std::size_t from = log().size();
    send(cmd::Move{read_only->path().string()});
    auto refused = await("the read-only folder refused", bar_is(BarKind::error), from);
    ASSERT_TRUE(refused);
    EXPECT_EQ(
        bar_text(refused->bar),
        (BarText{"The launcher cannot write to this folder. Choose another one.", "RETRY", true}));
    EXPECT_EQ(refused->settings.gameFolder, game().string());

    // With nothing installed, a small folder takes the game's place at once; the download is
    // refused there, since it needs room for the download and for the installed files.
    send(cmd::Retry{});
    from = log().size();
    send(cmd::Move{small->path().string()});
    ASSERT_TRUE(await("the small folder", shows_folder(small->path()), from));
    from = log().size();
    send(cmd::Install{});
    auto too_small = await("the download refused", bar_is(BarKind::error), from);
    ASSERT_TRUE(too_small);
    const std::uint64_t free = fs::space(small->path()).available;
    EXPECT_EQ(bar_line(*too_small), "The game needs " + size_text(2 * download_bytes(build)) +
                                        " of free space and this drive has " + size_text(free) +
                                        ". Free some or choose another folder.");
    EXPECT_TRUE(game_files_served(*world_).empty());
    EXPECT_EQ(list_tree(small->path()), std::vector<std::string>{});
    stop_session();  // before the disks go
}

}  // namespace
}  // namespace quarn::test
