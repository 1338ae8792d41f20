/*
 * Tests open_game_folder end to end against a test program that PATH finds as xdg-open. The tests
 * check the exact arguments it receives, that it outlives the command and leaves no zombie, which
 * inputs are refused without creating anything, and that a failed start still leaves the created
 * folder. A separate test checks game_folder_to_open on its own.
 */
#include "app/commands/open_game_folder.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/environment.h"
#include "support/scratch.h"
#include "support/test_game.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::TestGame;

// Long enough for a loaded machine; a passing run never waits for it.
constexpr auto kDeadline = std::chrono::seconds(30);

// The search path holds only a stand-in for xdg-open: the test game, which reports the
// arguments it was started with.
class OpenGameFolderTest : public testing::Test {
protected:
    OpenGameFolderTest() {
        // PATH lookup starts the copy only once it is executable.
        test::copy_test_game(tmp_.path() / "bin" / "xdg-open");
        fs::permissions(tmp_.path() / "bin" / "xdg-open", fs::perms::owner_exec,
                        fs::perm_options::add);
    }

    // Builds a snapshot that holds only the given folder text; none makes the callable answer as
    // if nothing had been published.
    GameFolderOpening open(const std::optional<std::string>& game_folder) {
        return open_game_folder([&]() -> std::optional<Snapshot> {
            if (!game_folder) return std::nullopt;
            Snapshot snapshot;
            snapshot.settings.gameFolder = *game_folder;
            return snapshot;
        });
    }

    // Declared first, so it is built before the members below that use its path and removed after
    // them.
    TempFolder tmp_;
    // With hold set, the program keeps running until release(), which lets a test see it alive
    // after the command has returned.
    TestGame game_{tmp_.path() / "pipes", {.hold = true}};
    // PATH holds only the test program's folder, so no real opener on the machine can be started.
    test::ScopedEnvironment path_{"PATH", (tmp_.path() / "bin").string()};
};

TEST_F(OpenGameFolderTest, StartsXdgOpenWithTheFolderAsItsOnlyArgumentAndLeavesNoZombie) {
    // Spaces, a non-ASCII UTF-8 character, $HOME, ';' and quotes would be split or expanded by a
    // shell; the record must show the text as one untouched argument.
    const fs::path folder = tmp_.path() / "Quarn G\xc3\xa4mes $HOME; 'x'";
    fs::create_directories(folder);

    EXPECT_EQ(open(folder.string()), GameFolderOpening::started);
    const auto record = game_.next_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->arguments, std::vector<std::string>{folder.string()});
    EXPECT_EQ(record->descriptors, std::vector<int>{});
    EXPECT_TRUE(test::process_exists(record->pid)) << "it runs while the command has returned";

    game_.release();
    // The held program can only exit after release, so the wait and the zombie check come after
    // it.
    ASSERT_TRUE(wait_for_started_programs(std::chrono::steady_clock::now() + kDeadline));
    EXPECT_FALSE(test::process_exists(record->pid));
    EXPECT_EQ(test::zombie_children(), std::vector<int>{});
}

TEST_F(OpenGameFolderTest, CreatesAMissingFolderWithItsParentsBeforeOpeningIt) {
    const fs::path folder = tmp_.path() / "games" / "quarn" / "Quarn Game";
    EXPECT_EQ(open(folder.string()), GameFolderOpening::started);
    EXPECT_TRUE(fs::is_directory(folder));
    const auto record = game_.next_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->arguments, std::vector<std::string>{folder.string()});
    game_.release();
    EXPECT_TRUE(wait_for_started_programs(std::chrono::steady_clock::now() + kDeadline));
}

// Nothing is created or started for a folder that is not there to open; the records of the
// stand-in come in order, so the first one after all of these is the one opening that works.
TEST_F(OpenGameFolderTest, OpensNothingWithoutAFullPathThatIsTheRealFolder) {
    const fs::path root = tmp_.path() / "cases";
    test::write_test_file(root / "a file", "");
    // A real folder whose name is not UTF-8, and the display text that the snapshot shows for
    // it: opening that text would create a second folder beside the player's.
    fs::create_directories(root / "Quarn\xff");
    const std::string shown = (root / "Quarn\xef\xbf\xbd").string();

    struct Case {
        const char* name;
        std::optional<std::string> folder;
        GameFolderOpening outcome;
    };
    // The NUL case needs an explicit length, or the string would end at the NUL; '~' is not
    // expanded, so "~/games" is relative; the two file cases fail at creation because a file
    // stands at or above the folder.
    const std::array cases{
        Case{"no snapshot", std::nullopt, GameFolderOpening::noSnapshot},
        Case{"empty", "", GameFolderOpening::notAbsolute},
        Case{"relative", "games/quarn", GameFolderOpening::notAbsolute},
        Case{"home-relative", "~/games", GameFolderOpening::notAbsolute},
        Case{"a replacement character", shown, GameFolderOpening::notRealPath},
        Case{"a NUL byte", (root / "cut").string() + std::string("\0/more", 6),
             GameFolderOpening::notRealPath},
        Case{"a file in its place", (root / "a file").string(), GameFolderOpening::notCreated},
        Case{"a file on the way", (root / "a file" / "game").string(),
             GameFolderOpening::notCreated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(open(c.folder), c.outcome);
    }
    // Only the entries made above remain: none of the cases created anything.
    EXPECT_EQ(test::list_tree(root), (std::vector<std::string>{"Quarn\xff/", "a file"}));

    // Released before the last open, so the program it starts exits by itself and the wait below
    // returns.
    game_.release();
    const fs::path good = tmp_.path() / "good";
    EXPECT_EQ(open(good.string()), GameFolderOpening::started);
    const auto record = game_.next_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->arguments, std::vector<std::string>{good.string()});
    EXPECT_TRUE(wait_for_started_programs(std::chrono::steady_clock::now() + kDeadline));
}

TEST_F(OpenGameFolderTest, AnOpenerThatCannotBeStartedIsNoError) {
    // Without the copy, PATH offers no opener at all.
    fs::remove(tmp_.path() / "bin" / "xdg-open");
    const fs::path folder = tmp_.path() / "Quarn Game";
    EXPECT_EQ(open(folder.string()), GameFolderOpening::notStarted);
    EXPECT_TRUE(fs::is_directory(folder)) << "the folder was made before the opener was tried";
    EXPECT_TRUE(wait_for_started_programs(std::chrono::steady_clock::now() + kDeadline));
    // A failed start leaves no child behind to reap.
    EXPECT_EQ(test::zombie_children(), std::vector<int>{});
}

TEST(GameFolderToOpen, TakesTheDisplayTextOnlyWhenItCanBeTheRealPath) {
    EXPECT_EQ(game_folder_to_open("/home/ana/Quarn G\xc3\xa4mes"),
              std::optional<fs::path>("/home/ana/Quarn G\xc3\xa4mes"));
    EXPECT_EQ(game_folder_to_open("/home/ana/Qu\xef\xbf\xbdrn"), std::nullopt);
    // The explicit length keeps the NUL inside the text.
    EXPECT_EQ(game_folder_to_open(std::string("/home/ana\0/x", 11)), std::nullopt);
}

}  // namespace
}  // namespace quarn
