#include "app/shell/folder_picker.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarn {
namespace {

TEST(ChosenFolderText, AnswersAUtf8PathAsItIsAndAnythingElseLikeACancel) {
    struct Case {
        std::optional<std::string> path;
        std::optional<std::string> text;
    };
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
    void choose_folder(FolderAnswer answer) override { pending.push_back(std::move(answer)); }

    std::vector<FolderAnswer> pending;
};

TEST(ChooseFolderCommand, AnswersWhenThePlayerHasChosenWithTheTextAsJsonOrNull) {
    struct Case {
        std::optional<std::string> chosen;
        const char* json;
    };
    const std::array cases{
        Case{"/home/ana/Quarn \"Games\" \\ \xc3\xa4", R"("/home/ana/Quarn \"Games\" \\ ä")"},
        Case{std::nullopt, "null"},
    };
    for (const Case& c : cases) {
        PickerWindow window;
        std::vector<CommandOutcome> outcomes;
        choose_folder(window, CommandReply([&](CommandOutcome o) { outcomes.push_back(o); }));
        ASSERT_EQ(window.pending.size(), 1u) << "the picker is open";
        EXPECT_TRUE(outcomes.empty()) << "and the command has not answered yet";

        window.pending.front()(c.chosen);
        ASSERT_EQ(outcomes.size(), 1u);
        ASSERT_TRUE(outcomes.front());
        EXPECT_EQ(*outcomes.front(), c.json);
    }
}

}  // namespace
}  // namespace quarn
