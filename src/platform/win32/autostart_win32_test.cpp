/*
 * Tests the Windows start-at-login entry by letting an Autostart write under the current user's
 * Run key and reading the result back with raw registry calls, so each check sees what the system
 * itself would see. Most tests also split the stored line with CommandLineToArgvW to confirm
 * Windows gets back the program and arguments unchanged. Other tests cover replacement, removal
 * that leaves neighbouring values alone, refusals with their exact messages and zero code, a
 * system failure carrying its code, and the registry helpers on a throwaway key.
 */
#include <gtest/gtest.h>
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <atomic>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/autostart.h"
#include "platform/win32/registry.h"
#include "platform/win32/wide.h"

namespace quarn {
namespace {

// A subkey of HKEY_CURRENT_USER; read_value, delete_value and the expected place all open it under
// that root.
const std::wstring kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// A value as the registry holds it, read with the registry's own calls.
struct Stored {
    DWORD type = REG_NONE;
    std::wstring text;  // the data as UTF-16, its closing zero taken off

    // The defaulted equality compares the type as well as the text, so a REG_EXPAND_SZ or
    // REG_DWORD with the same text still fails the check.
    friend bool operator==(const Stored&, const Stored&) = default;
};

// gtest finds this by argument-dependent lookup and uses it to print a Stored in a failure
// message.
void PrintTo(const Stored& stored, std::ostream* out) {
    *out << "type " << stored.type << " \"" << win32::wide_to_utf8(stored.text) << "\"";
}

// Gives nullopt when the key or value is missing or either query fails; otherwise it reads in two
// steps, first the size and then the data.
std::optional<Stored> read_value(const std::wstring& key, const std::wstring& name) {
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_QUERY_VALUE, &opened) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    DWORD type = 0;
    DWORD size = 0;
    // With no buffer, this call only sets type and size, the size in bytes including any closing
    // zero.
    LSTATUS status = ::RegQueryValueExW(opened, name.c_str(), nullptr, &type, nullptr, &size);
    // One spare element keeps the buffer non-empty even when size is 0; for size 10 bytes it holds
    // 5 + 1 = 6 characters.
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 1);
    if (status == ERROR_SUCCESS) {
        status = ::RegQueryValueExW(opened, name.c_str(), nullptr, &type,
                                    reinterpret_cast<BYTE*>(data.data()), &size);
    }
    ::RegCloseKey(opened);
    if (status != ERROR_SUCCESS) return std::nullopt;
    // size now holds the bytes written; a value stored as "ab" with its zero is 6 bytes, 3
    // characters, and the zero is popped below to leave "ab".
    std::wstring text(data.data(), size / sizeof(wchar_t));
    if (!text.empty() && text.back() == L'\0') text.pop_back();
    return Stored{type, text};
}

// The result is ignored because the value is usually absent, both before a test and after disable.
void delete_value(const std::wstring& key, const std::wstring& name) {
    (void)::RegDeleteKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str());
}

// The command line as Windows splits it: the program, then its arguments.
std::vector<std::wstring> split_by_windows(const std::wstring& line) {
    int count = 0;
    // On failure parts is null and the loop adds nothing, so the caller compares against an empty
    // vector.
    wchar_t** parts = ::CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> out;
    for (int i = 0; parts != nullptr && i < count; ++i) out.emplace_back(parts[i]);
    ::LocalFree(parts);
    return out;
}

// An entry of the test's own in the current user's Run key, under a name that no program uses,
// removed before and after the test: the tests run in a Wine prefix of their own, but on a
// Windows machine the key is the user's own.
class AutostartWindows : public ::testing::Test {
protected:
    AutostartWindows() {
        // One counter for all fixture instances, so successive tests in a process get different
        // names, and the process id keeps concurrent test processes apart.
        static std::atomic<unsigned> counter{0};
        name_ = "Quarn Launcher Test " + std::to_string(::GetCurrentProcessId()) + "-" +
                std::to_string(counter.fetch_add(1));
        wide_name_ = win32::utf8_to_wide(name_);
        // Removes any entry left by an earlier run that stopped before its destructor ran.
        delete_value(kRunKey, wide_name_);
    }
    ~AutostartWindows() override { delete_value(kRunKey, wide_name_); }

    Autostart launcher(std::optional<std::filesystem::path> program,
                       std::vector<std::string> arguments = {"--minimized"}) const {
        return Autostart("com.quarn.launcher", name_, std::move(arguments), std::move(program));
    }
    // Reads through the registry directly rather than through Autostart, so a wrong write cannot
    // be hidden by a matching wrong read.
    std::optional<Stored> stored() const { return read_value(kRunKey, wide_name_); }

    std::string name_;
    std::wstring wide_name_;
};

TEST_F(AutostartWindows, WritesTheQuotedProgramAndMinimizedUnderTheUsersRunKey) {
    struct Case {
        const wchar_t* program;
        const wchar_t* line;
    };
    // The cases cover spaces, non-ASCII text including a character outside the basic plane,
    // percent signs, a network path, and characters special to the command shell.
    const Case cases[] = {
        {L"C:\\Program Files\\Quarn Launcher\\quarn-launcher.exe",
         L"\"C:\\Program Files\\Quarn Launcher\\quarn-launcher.exe\" --minimized"},
        {L"C:\\Quarn\\launcher.exe", L"\"C:\\Quarn\\launcher.exe\" --minimized"},
        {L"D:\\Spiele\\Qu\u00e4rn \u65e5\u672c \U0001F600\\launcher.exe",
         L"\"D:\\Spiele\\Qu\u00e4rn \u65e5\u672c \U0001F600\\launcher.exe\" --minimized"},
        // A text value: the system expands no variable in it at login.
        {L"C:\\100%USERPROFILE%\\launcher.exe",
         L"\"C:\\100%USERPROFILE%\\launcher.exe\" --minimized"},
        {L"\\\\server\\share\\Quarn\\launcher.exe",
         L"\"\\\\server\\share\\Quarn\\launcher.exe\" --minimized"},
        {L"C:\\a;b&c^d(e)'f\\launcher.exe", L"\"C:\\a;b&c^d(e)'f\\launcher.exe\" --minimized"},
    };
    for (const Case& c : cases) {
        // Labels every failure inside the loop with the case's program.
        SCOPED_TRACE(win32::wide_to_utf8(c.program));
        const Autostart autostart = launcher(std::filesystem::path(c.program));
        ASSERT_TRUE(autostart.enable());
        EXPECT_EQ(stored(), (Stored{REG_SZ, c.line}));
        const auto text = autostart.entry_text();
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, win32::wide_to_utf8(c.line));
        // Windows splits the line back into the program and its one argument.
        EXPECT_EQ(split_by_windows(c.line), (std::vector<std::wstring>{c.program, L"--minimized"}));
    }
}

TEST_F(AutostartWindows, SaysWhereTheEntryIsInRegistryTerms) {
    const Autostart autostart = launcher(std::filesystem::path(L"C:\\Quarn\\launcher.exe"));
    EXPECT_EQ(autostart.place(), AutostartPlace(AutostartRegistryValue{kRunKey, wide_name_}));
    // The product's own entry is named after the product.
    EXPECT_EQ(Autostart("com.quarn.launcher", "Quarn Launcher", {"--minimized"}).place(),
              AutostartPlace(AutostartRegistryValue{kRunKey, L"Quarn Launcher"}));
}

// The check is only that Windows splits the line back into exactly these arguments (empty, spaced,
// quoted, ending in a backslash, with a percent), not any fixed spelling of the quoting.
TEST_F(AutostartWindows, ArgumentsFollowTheStandardQuotingRules) {
    const std::vector<std::string> arguments = {"--minimized", "",           "two words",
                                                "say \"hi\"",  "trailing\\", "50%"};
    const Autostart autostart =
        launcher(std::filesystem::path(L"C:\\Program Files\\Quarn\\launcher.exe"), arguments);
    ASSERT_TRUE(autostart.enable());
    const auto value = stored();
    ASSERT_TRUE(value);
    std::vector<std::wstring> expected = {L"C:\\Program Files\\Quarn\\launcher.exe"};
    for (const std::string& argument : arguments) expected.push_back(win32::utf8_to_wide(argument));
    EXPECT_EQ(split_by_windows(value->text), expected) << win32::wide_to_utf8(value->text);
}

TEST_F(AutostartWindows, EnablingAgainReplacesTheEntryAndDisablingRemovesItAlone) {
    // A neighbour in the same key, which must outlive our entry.
    const std::wstring neighbour = wide_name_ + L" neighbour";
    ASSERT_TRUE(win32::write_user_registry_text({kRunKey, neighbour}, L"\"C:\\other.exe\""));

    // Both Autostarts share the fixture's name, so the second enable writes over the first one's
    // value.
    ASSERT_TRUE(launcher(std::filesystem::path(L"C:\\Old\\launcher.exe")).enable());
    const Autostart autostart = launcher(std::filesystem::path(L"C:\\New Place\\launcher.exe"));
    ASSERT_TRUE(autostart.enable());
    EXPECT_EQ(stored(), (Stored{REG_SZ, L"\"C:\\New Place\\launcher.exe\" --minimized"}));

    ASSERT_TRUE(autostart.disable());
    EXPECT_EQ(stored(), std::nullopt);
    // An entry that is already gone counts as removed.
    EXPECT_TRUE(autostart.disable());
    EXPECT_EQ(read_value(kRunKey, neighbour), (Stored{REG_SZ, L"\"C:\\other.exe\""}));
    // Removed by hand, since the fixture's destructor deletes only its own name.
    delete_value(kRunKey, neighbour);

    // A value of another type under our name is replaced by a text value, and removed all the
    // same.
    HKEY run = nullptr;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey.c_str(), 0, KEY_SET_VALUE, &run),
              ERROR_SUCCESS);
    const DWORD number = 1;
    ASSERT_EQ(::RegSetValueExW(run, wide_name_.c_str(), 0, REG_DWORD,
                               reinterpret_cast<const BYTE*>(&number), sizeof number),
              ERROR_SUCCESS);
    ::RegCloseKey(run);
    ASSERT_TRUE(autostart.enable());
    EXPECT_EQ(stored(), (Stored{REG_SZ, L"\"C:\\New Place\\launcher.exe\" --minimized"}));
    ASSERT_TRUE(autostart.disable());
    EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(AutostartWindows, RefusesWhatTheRunKeyCannotStartAndWritesNothing) {
    // The line is the quoted path and " --minimized": 14 characters more than the path.
    const auto program_of_length = [](std::size_t length) {
        const std::wstring folder = L"C:\\Quarn\\";
        const std::wstring file = L".exe";
        // For length 246 the folder takes 9 characters and ".exe" 4, leaving 233 x's; the line
        // adds 2 quotes and 12 for " --minimized", giving 260.
        return std::filesystem::path(
            folder + std::wstring(length - folder.size() - file.size(), L'x') + file);
    };
    // The longest accepted program, whose line is exactly 260 characters.
    const auto longest = program_of_length(260 - 14);
    ASSERT_TRUE(launcher(longest).enable());
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->text.size(), 260u);
    ASSERT_TRUE(launcher(longest).disable());

    struct Case {
        std::optional<std::filesystem::path> program;
        std::vector<std::string> arguments;
        std::string refusal;
    };
    // One character more makes a 261-character line, which enable refuses.
    const std::filesystem::path too_long = program_of_length(260 - 14 + 1);
    const Case cases[] = {
        {too_long,
         {"--minimized"},
         "start at login cannot start a program whose path is this long, since Windows starts no "
         "command line of more than 260 characters at login: " +
             win32::wide_to_utf8(too_long.native())},
        {std::filesystem::path(L"C:\\say \"hi\"\\launcher.exe"),
         {"--minimized"},
         "start at login cannot start a program whose path holds '\"': C:\\say "
         "\"hi\"\\launcher.exe"},
        {std::filesystem::path(std::wstring(L"C:\\zero") + L'\0' + L"\\launcher.exe"),
         {"--minimized"},
         "start at login cannot start a program whose path holds a zero character: C:\\zero" +
             std::string(1, '\0') + "\\launcher.exe"},
        {std::filesystem::path(L"C:\\Quarn\\launcher.exe"),
         {std::string("--mini\0mized", 12)},
         "an autostart entry cannot carry one of the launcher's arguments"},
        {std::nullopt, {"--minimized"}, "the launcher cannot tell where its own program is"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        const auto enabled = launcher(c.program, c.arguments).enable();
        ASSERT_FALSE(enabled);
        // A code of 0 marks a refusal by the launcher itself, as opposed to a system failure with
        // its error number.
        EXPECT_EQ(enabled.error().code, 0);
        EXPECT_EQ(enabled.error().message, c.refusal);
        // Each refusal leaves the Run key without a value under the test's name.
        EXPECT_EQ(stored(), std::nullopt);
    }

    // With no name the entry would be the key's default value, which belongs to nobody.
    const auto default_value = read_value(kRunKey, L"");
    const Autostart nameless("com.quarn.launcher", "", {"--minimized"},
                             std::filesystem::path(L"C:\\Quarn\\launcher.exe"));
    EXPECT_EQ(nameless.place(), std::nullopt);
    ASSERT_FALSE(nameless.enable());
    // With nothing written, disable still reports success.
    EXPECT_TRUE(nameless.disable());
    EXPECT_EQ(read_value(kRunKey, L""), default_value);
}

TEST_F(AutostartWindows, ASystemFailureComesWithTheSystemsText) {
    // The registry takes no value name longer than 16383 characters.
    const Autostart autostart("com.quarn.launcher", std::string(20000, 'q'), {"--minimized"},
                              std::filesystem::path(L"C:\\Quarn\\launcher.exe"));
    const auto enabled = autostart.enable();
    ASSERT_FALSE(enabled);
    // The nonzero code is the system's error, and the message must end in " (os error N)" with
    // some text before it.
    EXPECT_NE(enabled.error().code, 0);
    const std::string number = " (os error " + std::to_string(enabled.error().code) + ")";
    EXPECT_TRUE(enabled.error().message.ends_with(number)) << enabled.error().message;
    EXPECT_GT(enabled.error().message.size(), number.size()) << enabled.error().message;
}

// Runs on a key of its own, named after the process id, and deletes it afterwards. Deleting from a
// key that does not exist succeeds, the write creates the key, text with percent signs is stored
// as plain REG_SZ, and an empty text is kept as an empty value.
TEST(UserRegistry, WritesAndDeletesTextValuesCreatingTheKey) {
    const std::wstring key =
        L"Software\\QuarnTest-" + std::to_wstring(::GetCurrentProcessId()) + L"\\Run";
    // The parent, "Software\QuarnTest-" plus the id, is what the write created, so deleting its
    // tree removes everything the test made.
    const std::wstring parent = key.substr(0, key.rfind(L'\\'));
    // A key that does not exist holds no value to delete.
    EXPECT_TRUE(win32::delete_user_registry_value({key, L"entry"}));
    ASSERT_TRUE(win32::write_user_registry_text({key, L"entry"}, L"%PATH% stays"));
    EXPECT_EQ(read_value(key, L"entry"), (Stored{REG_SZ, L"%PATH% stays"}));
    ASSERT_TRUE(win32::write_user_registry_text({key, L"entry"}, L""));
    EXPECT_EQ(read_value(key, L"entry"), (Stored{REG_SZ, L""}));
    EXPECT_TRUE(win32::delete_user_registry_value({key, L"entry"}));
    EXPECT_EQ(read_value(key, L"entry"), std::nullopt);
    EXPECT_TRUE(win32::delete_user_registry_value({key, L"entry"}));
    // Success here also shows that write_user_registry_text created the parent key.
    EXPECT_EQ(::RegDeleteTreeW(HKEY_CURRENT_USER, parent.c_str()), ERROR_SUCCESS);
}

}  // namespace
}  // namespace quarn
