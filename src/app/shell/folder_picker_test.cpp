/*
 * Tests the folder picker's text helpers through case tables, the choose_folder command through a
 * fake window, and picker_start_folder against a temporary tree on disk. PickerWindow records each
 * start folder and keeps each answer without calling it. The test then calls the answer itself,
 * which shows that the reply comes only after the picker closes. The start-folder test builds a
 * folder, an empty folder, a plain file and a directory symlink, then checks which game folders
 * yield a start.
 */
#include "app/shell/folder_picker.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

TEST(ChosenFolderText, AnswersAUtf8PathAsItIsAndAnythingElseLikeACancel) {
    struct Case {
        std::optional<std::string> path;
        std::optional<std::string> text;
    };
    // Each rejected name carries its kind of bad bytes in its own text (Latin1, cut, overlong,
    // surrogate); a missing path stands for a cancel and also yields none.
    const std::array cases{
        Case{"/home/ana/Games", "/home/ana/Games"},
        Case{"/home/ana/Quarn G\xc3\xa4mes \xe2\x9c\x95",
             "/home/ana/Quarn G\xc3\xa4mes \xe2\x9c\x95"},
        // U+FFFD that the name really holds is the name.
        Case{"/home/ana/Qu\xef\xbf\xbdrn", "/home/ana/Qu\xef\xbf\xbdrn"},
        Case{"/home/ana/Qu\xffrn", std::nullopt},
        Case{"/home/ana/Latin1 G\xe4mes", std::nullopt},
        Case{"/home/ana/cut \xc3", std::nullopt},
        Case{"/home/ana/overlong \xc0\xaf", std::nullopt},
        Case{"/home/ana/surrogate \xed\xa0\x80", std::nullopt},
        Case{std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.path));
        // The view points into c.path, which lives for the whole call.
        EXPECT_EQ(
            chosen_folder_text(c.path ? std::optional<std::string_view>(*c.path) : std::nullopt),
            c.text);
    }
}

// A window whose picker answers later, when the test says so.
class PickerWindow final : public ShellWindow {
public:
    void post_event(std::string, std::string) override {}
    void minimize() override {}
    void present() override {}
    void close() override {}
    bool is_minimized() const override { return false; }
    // Records instead of opening anything, and never answers by itself.
    void choose_folder(std::optional<std::string> start_folder, FolderAnswer answer) override {
        start_folders.push_back(std::move(start_folder));
        pending.push_back(std::move(answer));
    }

    std::vector<std::optional<std::string>> start_folders;
    std::vector<FolderAnswer> pending;
};

TEST(ChooseFolderCommand, AnswersWhenThePlayerHasChosenWithTheTextAsJsonOrNull) {
    struct Case {
        std::optional<std::string> chosen;
        const char* json;
    };
    // The quote and the backslash must come out escaped in the JSON text, while the non-ASCII
    // bytes stay as they are.
    const std::array cases{
        Case{"/home/ana/Quarn \"Games\" \\ \xc3\xa4", R"("/home/ana/Quarn \"Games\" \\ ä")"},
        Case{std::nullopt, "null"},
    };
    for (const Case& c : cases) {
        PickerWindow window;
        std::vector<CommandOutcome> outcomes;
        choose_folder(window, "/home/ana",
                      CommandReply([&](CommandOutcome o) { outcomes.push_back(o); }));
        ASSERT_EQ(window.pending.size(), 1u) << "the picker is open";
        EXPECT_EQ(window.start_folders.front(), "/home/ana");
        EXPECT_TRUE(outcomes.empty()) << "and the command has not answered yet";

        // Calling the stored answer stands for the picker closing with this choice.
        window.pending.front()(c.chosen);
        ASSERT_EQ(outcomes.size(), 1u);
        ASSERT_TRUE(outcomes.front());
        EXPECT_EQ(*outcomes.front(), c.json);
    }
}

TEST(FolderHolding, IsTheGameFoldersParentByItsTextForAFullPathThatHasOne) {
    struct Case {
        std::string game_folder;
        std::optional<std::string> holder;
    };
    // Doubled separators, "." and ".." are folded by text before the parent is taken, so "/.."
    // counts as the root and has no holder.
    const std::array cases{
        Case{"/home/ana/Games/Quarn", "/home/ana/Games"},
        Case{"/home/ana/Games/Quarn/", "/home/ana/Games"},
        Case{"/home/ana/Games/Quarn///", "/home/ana/Games"},
        Case{"/home/ana//Games/./Quarn", "/home/ana/Games"},
        Case{"/home/ana/Games/Quarn/..", "/home/ana"},
        Case{"/home/ana/G\xc3\xa4mes/Qu\xef\xbf\xbdrn", "/home/ana/G\xc3\xa4mes"},
        // The root holds a folder right under it; the root itself is held by nothing.
        Case{"/Quarn", "/"},
        Case{"/Quarn/", "/"},
        Case{"/", std::nullopt},
        Case{"//", std::nullopt},
        Case{"/..", std::nullopt},
        // Not a full path: where it is depends on a working folder that the session does not use.
        Case{"Games/Quarn", std::nullopt},
        Case{"Quarn", std::nullopt},
        Case{"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.game_folder);
        EXPECT_EQ(folder_holding(c.game_folder), c.holder);
    }
}

TEST(PickerStartFolder, IsTheFolderThatHoldsTheGameFolderOnlyWhenItIsAFolderNow) {
    const test::TempFolder tmp;
    fs::create_directories(tmp.path() / "Games" / "Quarn");
    fs::create_directories(tmp.path() / "Empty");
    std::ofstream(tmp.path() / "file") << "not a folder";
    // A symlink to Games: is_directory follows it, so the link's own path is kept as the start,
    // unresolved.
    fs::create_directory_symlink(tmp.path() / "Games", tmp.path() / "link");

    struct Case {
        std::optional<fs::path> game_folder;  // none: no snapshot yet
        std::optional<fs::path> start;        // none: the toolkit's default
    };
    // The entry named "file" exists but is no folder, so that case gets none, like the missing
    // one.
    const std::array cases{
        Case{tmp.path() / "Games" / "Quarn", tmp.path() / "Games"},
        // The game folder itself need not exist, only the folder that holds it.
        Case{tmp.path() / "Empty" / "Quarn", tmp.path() / "Empty"},
        Case{tmp.path() / "Games" / "Quarn" / "", tmp.path() / "Games"},
        Case{tmp.path() / "link" / "Quarn", tmp.path() / "link"},
        Case{tmp.path() / "missing" / "Quarn", std::nullopt},
        Case{tmp.path() / "file" / "Quarn", std::nullopt},
        Case{fs::path("relative") / "Quarn", std::nullopt},
        Case{fs::path("/"), std::nullopt},
        Case{std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.game_folder));
        // No snapshot stands for a launcher that has none yet; otherwise a default snapshot gets
        // only its game folder set.
        std::optional<Snapshot> latest;
        if (c.game_folder) {
            latest.emplace();
            latest->settings.gameFolder = c.game_folder->string();
        }
        const std::optional<std::string> start = picker_start_folder(latest);
        // Compared as text, the form in which the picker receives the start.
        EXPECT_EQ(start, c.start ? std::optional<std::string>(c.start->string()) : std::nullopt);
    }
}

}  // namespace
}  // namespace quarn
