/*
 * Checks run_window_command against a fake window that records each request: the two exact names
 * ask the window once and answer the reply with the text null, while names that differ in case or
 * spacing, other names and the empty name return false, ask nothing of the window and leave the
 * reply open for the caller.
 */
#include "app/shell/window_commands.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quarn {
namespace {

// A window that records what it was asked.
class FakeWindow final : public ShellWindow {
public:
    void post_event(std::string name, std::string) override { asked.push_back("event " + name); }
    void minimize() override { asked.push_back("minimize"); }
    void present() override { asked.push_back("present"); }
    void close() override { asked.push_back("close"); }
    bool is_minimized() const override { return false; }
    void choose_folder(std::optional<std::string>, FolderAnswer answer) override {
        asked.push_back("choose folder");
        // Answers at once with no folder, so nothing here waits on a picker.
        answer(std::nullopt);
    }

    std::vector<std::string> asked;
};

TEST(WindowCommands, MinimizeAndCloseAskTheWindowAndAnswerNull) {
    struct Case {
        std::string_view command;
        std::string_view asked;
    };
    for (const Case& c : {Case{"window_minimize", "minimize"}, Case{"window_close", "close"}}) {
        FakeWindow window;
        std::optional<CommandOutcome> outcome;
        CommandReply reply([&](CommandOutcome o) { outcome = std::move(o); });
        EXPECT_TRUE(run_window_command(window, c.command, reply));
        EXPECT_EQ(window.asked, std::vector<std::string>{std::string(c.asked)});
        // The outcome must be set and hold a value rather than a refusal before its text is
        // compared.
        ASSERT_TRUE(outcome && *outcome);
        EXPECT_EQ(**outcome, "null");
    }
}

TEST(WindowCommands, OtherNamesAreLeftToTheCallerWithTheReplyUnanswered) {
    for (const std::string_view command :
         {"window_Minimize", "WINDOW_CLOSE", "window_close ", "window_maximize", "snapshot", ""}) {
        FakeWindow window;
        int answers = 0;
        CommandReply reply([&](CommandOutcome) { ++answers; });
        EXPECT_FALSE(run_window_command(window, command, reply)) << command;
        EXPECT_FALSE(reply.answered());
        EXPECT_TRUE(window.asked.empty());
        // Refusing afterwards proves the reply was still open: it is answered exactly once, here.
        reply.refuse("handled elsewhere");
        EXPECT_EQ(answers, 1);
    }
}

}  // namespace
}  // namespace quarn
