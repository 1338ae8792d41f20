#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/autostart.h"
#include "support/environment.h"
#include "support/scratch.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::list_tree;
using test::read_test_file;
using test::ScopedEnvironment;
using test::ScopedMount;
using test::TempFolder;
using test::write_test_file;

// A reader of desktop entries written here from freedesktop.org's Desktop Entry rules alone, so
// that the entry is checked against the rules and not against the code that wrote it.

// Undoes the escapes of a string value: \s \n \t \r and \\. Any other escape, a backslash at the
// end, or a control character written as itself is not a valid value.
std::optional<std::string> unescape_value(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i == value.size()) return std::nullopt;
        switch (value[i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

// Splits a command line (escapes of the value already undone) into its arguments: arguments are
// separated by a space; an argument is quoted in whole or not at all; inside the quotes only
// '"', '`', '$' and '\' may follow a backslash; outside them no reserved character may stand.
// Then field codes: "%%" is a '%', and the line must carry no other field code.
std::optional<std::vector<std::string>> parse_exec(std::string_view line) {
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (i < line.size()) {
        std::string argument;
        if (line[i] == '"') {
            for (++i;; ++i) {
                if (i == line.size()) return std::nullopt;  // the quote never closes
                if (line[i] == '"') break;
                if (line[i] == '\\') {
                    if (++i == line.size()) return std::nullopt;
                    if (std::string_view("\"`$\\").find(line[i]) == std::string_view::npos) {
                        return std::nullopt;
                    }
                }
                argument += line[i];
            }
            ++i;  // the closing quote
            if (i < line.size() && line[i] != ' ') return std::nullopt;
        } else {
            for (; i < line.size() && line[i] != ' '; ++i) {
                if (kReserved.find(line[i]) != std::string_view::npos) return std::nullopt;
                argument += line[i];
            }
        }
        std::string expanded;
        for (std::size_t k = 0; k < argument.size(); ++k) {
            if (argument[k] != '%') {
                expanded += argument[k];
            } else if (k + 1 < argument.size() && argument[k + 1] == '%') {
                expanded += '%';
                ++k;
            } else {
                return std::nullopt;
            }
        }
        arguments.push_back(expanded);
        if (i < line.size()) {
            ++i;  // the separating space
            if (i == line.size()) return std::nullopt;
        }
    }
    return arguments;
}

// The value of a key in the entry's text, escapes undone; none when the key is missing.
std::optional<std::string> value_of(const std::string& text, std::string_view key) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line(text.data() + start,
                                    (end == std::string::npos ? text.size() : end) - start);
        if (line.starts_with(std::string(key) + "=")) {
            return unescape_value(line.substr(key.size() + 1));
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

// The entry's file, when the facility names one.
std::optional<fs::path> entry_file(const Autostart& autostart) {
    const auto place = autostart.place();
    if (!place) return std::nullopt;
    const auto* file = std::get_if<AutostartFile>(&*place);
    if (file == nullptr) return std::nullopt;
    return file->path;
}

// A configuration folder and a home of the test's own.
class AutostartTest : public ::testing::Test {
protected:
    fs::path config() const { return tmp_.path() / "config"; }
    fs::path entry() const { return config() / "autostart" / "com.quarn.launcher.desktop"; }
    Autostart launcher(const fs::path& program,
                       std::vector<std::string> arguments = {"--minimized"}) const {
        return Autostart("com.quarn.launcher", "Quarn Launcher", std::move(arguments), program);
    }

    TempFolder tmp_;
    ScopedEnvironment config_home_{"XDG_CONFIG_HOME", config().string()};
    ScopedEnvironment home_{"HOME", (tmp_.path() / "home").string()};
};

TEST_F(AutostartTest, WritesAnEntryThatStartsTheProgramMinimized) {
    const Autostart autostart = launcher("/opt/quarn/quarn-launcher");
    ASSERT_EQ(entry_file(autostart), entry());
    ASSERT_TRUE(autostart.enable());

    EXPECT_EQ(read_test_file(entry()),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Quarn Launcher\n"
              "Exec=/opt/quarn/quarn-launcher --minimized\n"
              "X-GNOME-Autostart-enabled=true\n");
    // Nothing but the entry is left in the folder, which was made for it.
    EXPECT_EQ(list_tree(config()),
              (std::vector<std::string>{"autostart/", "autostart/com.quarn.launcher.desktop"}));

    // Enabling again rewrites the entry in place.
    ASSERT_TRUE(launcher("/opt/quarn 2/quarn-launcher").enable());
    EXPECT_EQ(value_of(read_test_file(entry()), "Exec"),
              R"("/opt/quarn 2/quarn-launcher" --minimized)");
}

TEST_F(AutostartTest, TheExecLineStartsTheSameProgramWhateverItsPath) {
    const char* const programs[] = {
        "/usr/bin/quarn-launcher",
        "/opt/Quarn Launcher/quarn-launcher",
        "/opt/it's/quarn",
        "/opt/say \"hi\"/quarn",
        "/opt/$HOME/quarn",
        "/opt/back\\slash/quarn",
        "/opt/ends with a backslash\\",
        "/opt/`id`/quarn",
        "/opt/Spiele/Quärn 日本/quarn",
        "/opt/tab\there/quarn",
        "/opt/line\nbreak/quarn",
        "/opt/carriage\rreturn/quarn",
        "/opt/~user/a;b|c&d/(x)*?#<>/quarn",
        "/opt/\\\\$\"`\\s\\n/quarn",
    };
    for (const char* program : programs) {
        SCOPED_TRACE(program);
        ASSERT_TRUE(launcher(program).enable());
        const std::string text = read_test_file(entry());
        const auto exec = value_of(text, "Exec");
        ASSERT_TRUE(exec) << text;
        EXPECT_EQ(parse_exec(*exec), (std::vector<std::string>{program, "--minimized"})) << *exec;
        EXPECT_EQ(value_of(text, "Name"), "Quarn Launcher");
    }

    // Arguments are quoted by the same rules, an empty one included.
    ASSERT_TRUE(launcher("/opt/quarn", {"--minimized", "", "two words", "50%"}).enable());
    const auto exec = value_of(read_test_file(entry()), "Exec");
    ASSERT_TRUE(exec);
    EXPECT_EQ(parse_exec(*exec),
              (std::vector<std::string>{"/opt/quarn", "--minimized", "", "two words", "50%"}));
}

TEST_F(AutostartTest, RefusesAProgramThatAnEntryCannotCarry) {
    struct Case {
        std::optional<fs::path> program;
        const char* refusal;  // the sentence that the page receives
    };
    const Case cases[] = {
        {fs::path("/opt/qu\xff"
                  "arn/launcher"),
         "start at login cannot start a program whose path is not Unicode text: "
         "/opt/qu\uFFFDarn/launcher"},
        {fs::path("/opt/bell\x07/launcher"),
         "start at login cannot start a program whose path holds a control character: "
         "/opt/bell\x07/launcher"},
        {fs::path("/opt/del\x7f/launcher"),
         "start at login cannot start a program whose path holds a control character: "
         "/opt/del\x7f/launcher"},
        {fs::path("/opt/a=b/launcher"),
         "start at login cannot start a program whose path holds '=': /opt/a=b/launcher"},
        // The desktop looks for the program under the path with the '%' still doubled.
        {fs::path("/opt/100%/launcher"),
         "start at login cannot start a program whose path holds '%', which the desktop "
         "refuses: /opt/100%/launcher"},
        {fs::path("/opt/%f %u %%/launcher"),
         "start at login cannot start a program whose path holds '%', which the desktop "
         "refuses: /opt/%f %u %%/launcher"},
        {std::nullopt, "the launcher cannot tell where its own program is"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        const Autostart autostart("com.quarn.launcher", "Quarn Launcher", {"--minimized"},
                                  c.program);
        const auto enabled = autostart.enable();
        ASSERT_FALSE(enabled);
        EXPECT_EQ(enabled.error().code, 0);
        EXPECT_EQ(enabled.error().message, c.refusal);
        EXPECT_FALSE(fs::exists(config()));
    }
}

TEST_F(AutostartTest, FindsItsFolderInXdgConfigHomeThenInHome) {
    struct Case {
        std::optional<std::string> config;
        std::optional<std::string> home;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"/cfg", "/home/ana", "/cfg/autostart/com.quarn.launcher.desktop"},
        {"", "/home/ana", "/home/ana/.config/autostart/com.quarn.launcher.desktop"},
        {"cfg", "/home/ana", "/home/ana/.config/autostart/com.quarn.launcher.desktop"},
        {std::nullopt, "/home/ana", "/home/ana/.config/autostart/com.quarn.launcher.desktop"},
        {std::nullopt, "home/ana", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config.value_or("<unset>") + " | " + c.home.value_or("<unset>"));
        ScopedEnvironment config("XDG_CONFIG_HOME", c.config);
        ScopedEnvironment home("HOME", c.home);
        const Autostart autostart = launcher("/opt/quarn/launcher");
        if (c.expected) {
            EXPECT_EQ(entry_file(autostart), fs::path(*c.expected));
        } else {
            EXPECT_EQ(autostart.place(), std::nullopt);
            EXPECT_FALSE(autostart.enable());
            // With no place for an entry there is none to remove.
            EXPECT_TRUE(autostart.disable());
        }
    }
}

TEST_F(AutostartTest, DisablingRemovesTheEntryAndALinkAsItself) {
    const Autostart autostart = launcher("/opt/quarn/launcher");
    // No entry, not even a folder for one: nothing to do.
    ASSERT_TRUE(autostart.disable());
    ASSERT_TRUE(autostart.enable());
    ASSERT_TRUE(autostart.disable());
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry())));
    ASSERT_TRUE(autostart.disable());

    // A link at the entry's name is replaced when enabling and removed when disabling; the file
    // it points to is never written or removed.
    const fs::path outside = tmp_.path() / "outside.desktop";
    write_test_file(outside, "someone else's");
    for (bool enable_first : {true, false}) {
        SCOPED_TRACE(enable_first ? "enable, then disable" : "disable");
        fs::create_symlink(outside, entry());
        if (enable_first) {
            ASSERT_TRUE(autostart.enable());
            EXPECT_EQ(fs::symlink_status(entry()).type(), fs::file_type::regular);
        }
        ASSERT_TRUE(autostart.disable());
        EXPECT_FALSE(fs::exists(fs::symlink_status(entry())));
        EXPECT_EQ(read_test_file(outside), "someone else's");
    }
}

TEST_F(AutostartTest, AReadOnlyFolderRefusesTheEntryAndNothingChanges) {
    const Autostart autostart = launcher("/opt/quarn/launcher");

    // A read-only configuration folder without an autostart folder in it.
    {
        auto disk = ScopedMount::tmpfs(config(), "size=64k");
        if (!disk) GTEST_SKIP() << "mounting is not allowed here";
        ASSERT_TRUE(disk->make_read_only());
        const auto enabled = autostart.enable();
        ASSERT_FALSE(enabled);
        EXPECT_EQ(enabled.error().code, EROFS);
        EXPECT_TRUE(list_tree(config()).empty());
    }

    // A read-only autostart folder that holds an older entry.
    auto disk = ScopedMount::tmpfs(config() / "autostart", "size=64k");
    ASSERT_TRUE(disk);
    write_test_file(entry(), "older entry");
    ASSERT_TRUE(disk->make_read_only());
    const auto enabled = autostart.enable();
    ASSERT_FALSE(enabled);
    EXPECT_EQ(enabled.error().code, EROFS);
    EXPECT_NE(enabled.error().message.find("(os error 30)"), std::string::npos);
    const auto disabled = autostart.disable();
    ASSERT_FALSE(disabled);
    EXPECT_EQ(disabled.error().code, EROFS);
    EXPECT_EQ(list_tree(config() / "autostart"),
              (std::vector<std::string>{"com.quarn.launcher.desktop"}));
    EXPECT_EQ(read_test_file(entry()), "older entry");
}

}  // namespace
}  // namespace quarn
