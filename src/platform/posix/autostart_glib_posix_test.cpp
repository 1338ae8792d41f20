// The autostart entries as the desktop itself loads them: GLib's desktop-entry loader, with which
// GNOME and the other GTK desktops start the entries at login, loads each entry and starts it,
// and the program that it starts records the arguments it received.

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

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
using test::read_test_file;
using test::ScopedEnvironment;
using test::TempFolder;
using test::write_test_file;

// What became of an entry in the desktop's hands.
struct NotLoaded {};  // the loader dropped the entry
struct NotStarted {
    std::string why;  // the loader kept it, but starting it failed
};
using Started = std::vector<std::string>;  // the program's arguments, its own path first
using Outcome = std::variant<NotLoaded, NotStarted, Started>;

std::string describe(const Outcome& outcome) {
    if (std::holds_alternative<NotLoaded>(outcome)) return "not loaded";
    if (const auto* failed = std::get_if<NotStarted>(&outcome))
        return "not started: " + failed->why;
    std::string out = "started with";
    for (const std::string& argument : std::get<Started>(outcome)) out += " [" + argument + "]";
    return out;
}

// Every GLib object goes back when the test is done with it.
struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using AppInfo = std::unique_ptr<GDesktopAppInfo, Unref>;

void remember_pid(GDesktopAppInfo*, GPid pid, gpointer into) {
    *static_cast<GPid*>(into) = pid;
}

// A program and a record of how it was started, in a folder of the test's own.
class Desktop {
public:
    Desktop()
        : record_(tmp_.path() / "record"),
          // No session bus: the loader would announce the start on it, and might start a bus.
          bus_("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp_.path() / "no-bus").string()),
          record_variable_("QUARN_TEST_RECORD", record_.string()) {}

    // A program at the path (below the test's folder) that records its arguments, each ended by
    // a zero byte, its own path as it was started first.
    fs::path install_program(const std::string& relative) const {
        const fs::path program = tmp_.path() / "programs" / relative;
        write_test_file(program,
                        "#!/bin/sh\n"
                        "for argument in \"$0\" \"$@\"; do printf '%s\\0' \"$argument\"; done "
                        "> \"$QUARN_TEST_RECORD\"\n");
        fs::permissions(program, fs::perms::owner_all);
        return program;
    }

    // Loads the desktop entry file as the desktop does and starts it.
    Outcome start(const fs::path& entry) const {
        fs::remove(record_);
        const AppInfo info(g_desktop_app_info_new_from_filename(entry.c_str()));
        if (!info) return NotLoaded{};
        GPid pid = 0;
        GError* error = nullptr;
        if (!g_desktop_app_info_launch_uris_as_manager(
                info.get(), nullptr, nullptr,
                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                nullptr, remember_pid, &pid, &error)) {
            NotStarted failed{error != nullptr ? error->message : "no reason given"};
            g_clear_error(&error);
            return failed;
        }
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            return NotStarted{"the program did not end well"};
        }
        const std::string record = read_test_file(record_);
        if (record == "<missing>") return NotStarted{"another program was started"};
        Started arguments;
        std::size_t start = 0;
        for (std::size_t end; (end = record.find('\0', start)) != std::string::npos;
             start = end + 1) {
            arguments.push_back(record.substr(start, end - start));
        }
        return arguments;
    }

    fs::path folder() const { return tmp_.path(); }

private:
    TempFolder tmp_;
    fs::path record_;
    ScopedEnvironment bus_;
    ScopedEnvironment record_variable_;
};

// The entry that the Desktop Entry rules give for the command line, written here from the rules
// alone and unlike the launcher's writer: every word is quoted, '"', '`', '$' and '\' escaped
// inside the quotes, each '%' doubled (or, with `double_percent` false, left single), and then the
// value's own escapes.
std::string rules_entry(const std::vector<std::string>& words, bool double_percent = true) {
    std::string exec;
    for (const std::string& word : words) {
        if (!exec.empty()) exec += ' ';
        exec += '"';
        for (const char c : word) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') exec += '\\';
            if (c == '%' && double_percent) exec += '%';
            exec += c;
        }
        exec += '"';
    }
    std::string value;
    for (const char c : exec) {
        if (c == '\\') {
            value += "\\\\";
        } else if (c == '\n') {
            value += "\\n";
        } else if (c == '\t') {
            value += "\\t";
        } else if (c == '\r') {
            value += "\\r";
        } else {
            value += c;
        }
    }
    return "[Desktop Entry]\nType=Application\nName=Quarn Launcher\nExec=" + value + "\n";
}

// Program paths below the test's folder, and whether an entry can start them.
struct ProgramCase {
    const char* program;
    bool written;
};

const ProgramCase kPrograms[] = {
    {"quarn-launcher", true},
    {"Quarn Launcher/quarn-launcher", true},
    {" leading and trailing space /quarn", true},
    {"it's/quarn", true},
    {"say \"hi\"/quarn", true},
    {"$HOME/quarn", true},
    {"${HOME}x/quarn", true},
    {"back\\slash/quarn", true},
    {"ends with a backslash\\", true},
    {"`id`/quarn", true},
    {"$(id)/quarn", true},
    {"#not a comment/quarn", true},
    {"a #b/quarn", true},
    {"~user/a;b|c&d/(x)*?<>[]{}!/quarn", true},
    {"Spiele/Quärn 日本 \u00a0\u2028\U0001F600/quarn", true},
    {"tab\there/quarn", true},
    {"line\nbreak/quarn", true},
    {"carriage\rreturn/quarn", true},
    {"-minus/--minimized", true},
    {"escapes \\s\\n\\t\\\\ \\\" \\$/quarn", true},
    {"back\\\nslash and line/quarn", true},
    // Every '%' keeps the loader from finding the program, field code or not, doubled or not.
    {"100%/quarn", false},
    {"%%/quarn", false},
    {"%f %u %U %i %c %k/quarn", false},
    {"50%x/quarn", false},
    {"back\\%slash/quarn", false},
    {"ends in %", false},
};

TEST(AutostartDesktop, EveryEntryWrittenStartsTheProgramWithItsArgumentsAndNoOtherIsWritten) {
    Desktop desktop;
    const ScopedEnvironment config("XDG_CONFIG_HOME", (desktop.folder() / "config").string());
    for (const ProgramCase& c : kPrograms) {
        SCOPED_TRACE(c.program);
        const fs::path program = desktop.install_program(c.program);
        const Autostart autostart("com.quarn.launcher", "Quarn Launcher", {"--minimized"}, program);
        const auto place = autostart.place();
        ASSERT_TRUE(place && std::holds_alternative<AutostartFile>(*place));
        const fs::path entry = std::get<AutostartFile>(*place).path;
        ASSERT_TRUE(autostart.disable());

        const auto enabled = autostart.enable();
        if (enabled) {
            // Whatever is written, the desktop must start as the program with its argument.
            EXPECT_TRUE(c.written) << "written, but expected to be refused";
            EXPECT_EQ(describe(desktop.start(entry)),
                      describe(Started{program.string(), "--minimized"}))
                << read_test_file(entry);
        } else {
            EXPECT_FALSE(c.written) << enabled.error().message;
            EXPECT_EQ(enabled.error().code, 0);
            EXPECT_EQ(enabled.error().message,
                      "start at login cannot start a program whose path holds '%', which the "
                      "desktop refuses: " +
                          program.string());
            EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
        }
    }
}

TEST(AutostartDesktop, TheProgramsRefusedAreThoseThatNoEntryByTheRulesStarts) {
    // The rules' own entry, written without the launcher's writer, shows what the desktop does
    // with each path: it starts every path that the launcher writes (so the entries below are
    // sound), and no path that the launcher refuses, whether its '%' is written by the rules or
    // left single.
    Desktop desktop;
    const fs::path entry = desktop.folder() / "rules.desktop";
    for (const ProgramCase& c : kPrograms) {
        SCOPED_TRACE(c.program);
        const fs::path program = desktop.install_program(c.program);
        const Started expected{program.string(), "--minimized"};
        for (const bool double_percent : {true, false}) {
            write_test_file(entry, rules_entry({program.string(), "--minimized"}, double_percent));
            const Outcome outcome = desktop.start(entry);
            if (c.written) {
                EXPECT_EQ(describe(outcome), describe(expected)) << read_test_file(entry);
            } else {
                EXPECT_NE(describe(outcome), describe(expected)) << read_test_file(entry);
            }
        }
    }
}

TEST(AutostartDesktop, ArgumentsWithPercentSignsAndQuotesReachTheProgram) {
    // Unlike the program's path, an argument's '%' is expanded before the program starts.
    Desktop desktop;
    const ScopedEnvironment config("XDG_CONFIG_HOME", (desktop.folder() / "config").string());
    const fs::path program = desktop.install_program("Quarn/quarn-launcher");
    const std::vector<std::string> arguments = {
        "--minimized", "", "two words", "50%", "%f", "%%", "\"$HOME\"", "a\\b", "x=y", "#"};
    const Autostart autostart("com.quarn.launcher", "Quarn Launcher", arguments, program);
    ASSERT_TRUE(autostart.enable());
    Started expected{program.string()};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(describe(desktop.start(std::get<AutostartFile>(*autostart.place()).path)),
              describe(expected));
}

}  // namespace
}  // namespace quarn
