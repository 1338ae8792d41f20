/*
 * Checks how names and JSON values map to commands and refusal texts. It then checks the
 * start-at-login side of set_setting against a real entry file, inside a configuration folder that
 * each test makes for itself.
 */
#include "app/commands/set_setting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/environment.h"
#include "support/scratch.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnvironment;
using test::ScopedMount;
using test::TempFolder;

TEST(SetSettingTest, EachSettingBecomesItsCommandOrIsRefusedWithTheValueAsJson) {
    struct Case {
        const char* name;
        const char* value;  // JSON text, as the page's arguments arrive
        std::optional<Cmd> expected;
        // Read only when expected is empty, that is, when the case must be refused.
        const char* refusal = "";
    };
    // A refusal writes the value back as compact JSON, not as it was typed. For example, "1e2"
    // parses as the floating value 100.0 and is refused as 100.0, and an object comes back with
    // its keys in order and "é" kept as it is.
    const Case cases[] = {
        {"limit", "null", cmd::SetLimit{}},
        {"limit", "1", cmd::SetLimit{1}},
        {"limit", "1048576", cmd::SetLimit{1048576}},
        {"limit", "0", std::nullopt, "limit cannot be 0"},
        {"limit", "-0", std::nullopt, "limit cannot be 0"},
        {"limit", "-1", std::nullopt, "limit cannot be -1"},
        {"limit", "1.5", std::nullopt, "limit cannot be 1.5"},
        {"limit", "5.0", std::nullopt, "limit cannot be 5.0"},
        {"limit", "1e2", std::nullopt, "limit cannot be 100.0"},
        {"limit", R"("5")", std::nullopt, R"(limit cannot be "5")"},
        {"limit", "true", std::nullopt, "limit cannot be true"},
        {"limit", "[1, 2]", std::nullopt, "limit cannot be [1,2]"},
        {"limit", R"({"b": 1, "a": "é"})", std::nullopt, R"(limit cannot be {"a":"é","b":1})"},
        {"closeOnPlay", "true", cmd::SetCloseOnPlay{true}},
        {"closeOnPlay", "false", cmd::SetCloseOnPlay{false}},
        {"closeOnPlay", "1", std::nullopt, "closeOnPlay cannot be 1"},
        {"closeOnPlay", "null", std::nullopt, "closeOnPlay cannot be null"},
        {"closeOnPlay", R"("true")", std::nullopt, R"(closeOnPlay cannot be "true")"},
        {"startWithWindows", "true", cmd::SetStartWithWindows{true}},
        {"startWithWindows", "false", cmd::SetStartWithWindows{false}},
        {"startWithWindows", "0", std::nullopt, "startWithWindows cannot be 0"},
        {"Theme", "true", std::nullopt, "there is no setting Theme"},
        {"Limit", "5", std::nullopt, "there is no setting Limit"},
        {"", "5", std::nullopt, "there is no setting "},
    };
    for (const Case& c : cases) {
        // Parsing happens first, so every case's text must be valid JSON.
        const auto command = setting_command(c.name, nlohmann::json::parse(c.value));
        if (c.expected) {
            // The ASSERT ends the whole test at the first case that goes wrong, so the cases after
            // it are not run.
            ASSERT_TRUE(command) << c.name << " " << c.value << ": " << command.error();
            EXPECT_EQ(*command, *c.expected) << c.name << " " << c.value;
        } else {
            ASSERT_FALSE(command) << c.name << " " << c.value;
            EXPECT_EQ(command.error(), c.refusal);
        }
    }
}

// The start-at-login entry of a test program, in a configuration folder of the test's own.
class SetSettingAutostartTest : public ::testing::Test {
protected:
    // The path follows from config_: the autostart folder under the test's own configuration
    // folder.
    fs::path entry() const {
        return tmp_.path() / "config" / "autostart" / "com.quarn.test.desktop";
    }

    // Members are built in declaration order. tmp_ must come before config_, which uses its path,
    // and autostart_ comes last, so the variable is already set whenever it is built.
    TempFolder tmp_;
    ScopedEnvironment config_{"XDG_CONFIG_HOME", (tmp_.path() / "config").string()};
    Autostart autostart_{
        "com.quarn.test", "Quarn Launcher", {"--minimized"}, "/opt/quarn/launcher"};
};

TEST_F(SetSettingAutostartTest, StartWithWindowsWritesAndRemovesTheEntryBeforeTheCommand) {
    const auto on = set_setting("startWithWindows", true, autostart_);
    ASSERT_TRUE(on) << on.error();
    EXPECT_EQ(*on, Cmd{cmd::SetStartWithWindows{true}});
    EXPECT_TRUE(fs::is_regular_file(entry()));

    const auto off = set_setting("startWithWindows", false, autostart_);
    ASSERT_TRUE(off) << off.error();
    EXPECT_EQ(*off, Cmd{cmd::SetStartWithWindows{false}});
    // symlink_status is used so that a link left at the entry's name would still count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry())));

    // A refused value leaves the entry alone.
    ASSERT_FALSE(set_setting("startWithWindows", "true", autostart_));
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry())));
}

TEST_F(SetSettingAutostartTest, AnEntryThatCannotBeWrittenRefusesTheSettingWithTheReason) {
    // A small tmpfs mounted over the configuration folder and made read-only makes every write
    // under it fail.
    auto config = ScopedMount::tmpfs(tmp_.path() / "config", "size=64k");
    if (!config) GTEST_SKIP() << "mounting is not allowed here";
    ASSERT_TRUE(config->make_read_only());

    const auto on = set_setting("startWithWindows", true, autostart_);
    ASSERT_FALSE(on);
    // Calling enable again produces the same failure, which gives the expected text.
    EXPECT_EQ(on.error(), autostart_.enable().error().message);
    EXPECT_NE(on.error().find("(os error 30)"), std::string::npos) << on.error();
    // The parent is the autostart folder, so even that folder must not have been made.
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry().parent_path())));
}

TEST_F(SetSettingAutostartTest, AProgramThatTheDesktopWouldNotStartRefusesTheSetting) {
    // An entry for a path with '%' would be written by the rules and then dropped by the
    // desktop's loader: the setting is refused instead of claiming an entry that starts nothing.
    const Autostart odd{
        "com.quarn.test", "Quarn Launcher", {"--minimized"}, "/opt/100% Quarn/launcher"};
    const auto on = set_setting("startWithWindows", true, odd);
    ASSERT_FALSE(on);
    EXPECT_EQ(on.error(),
              "start at login cannot start a program whose path holds '%', which the desktop "
              "refuses: /opt/100% Quarn/launcher");
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry().parent_path())));

    // Switching it off needs no entry and is not refused.
    const auto off = set_setting("startWithWindows", false, odd);
    ASSERT_TRUE(off) << off.error();
    EXPECT_EQ(*off, Cmd{cmd::SetStartWithWindows{false}});
}

TEST_F(SetSettingAutostartTest, AnEntryThatCannotBeRemovedDoesNotHoldTheSettingBack) {
    // A folder at the entry's name cannot be removed as a file.
    fs::create_directories(entry());
    // This proves disable really fails, so the test covers the ignored failure and not a removal
    // that worked.
    ASSERT_FALSE(autostart_.disable());

    const auto off = set_setting("startWithWindows", false, autostart_);
    ASSERT_TRUE(off) << off.error();
    EXPECT_EQ(*off, Cmd{cmd::SetStartWithWindows{false}});
    // The folder is still there, yet the command came back, so the failure did not hold the
    // setting back.
    EXPECT_TRUE(fs::is_directory(entry()));
}

}  // namespace
}  // namespace quarn
