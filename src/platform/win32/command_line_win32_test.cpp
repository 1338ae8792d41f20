/*
 * Checks the quoting in command_line.h against Windows' own parser, CommandLineToArgvW. A table of
 * arguments with their expected quoted forms is compared character for character. The same
 * arguments are then joined into a whole line and split back, which must give the same list. The
 * program's name, the explorer line and the argument line alone are checked the same way.
 * split_by_windows drops the program's name, so its result compares directly with the list that
 * was joined.
 */
#include <gtest/gtest.h>
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/win32/command_line.h"
#include "platform/win32/wide.h"

namespace quarn {
namespace {

// The arguments after the program's name that Windows' own parser finds in the command line.
std::vector<std::wstring> split_by_windows(const std::wstring& line) {
    // On failure the parser returns null. The loop checks parts as well as count, so a failed
    // split gives an empty list rather than a read through null.
    int count = 0;
    wchar_t** parts = ::CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> out;
    // Index 0 is the program's name, so the arguments start at 1.
    for (int i = 1; parts != nullptr && i < count; ++i) out.emplace_back(parts[i]);
    ::LocalFree(parts);
    return out;
}

struct QuoteCase {
    const wchar_t* argument;
    const wchar_t* quoted;
};

// Each row pairs an argument with its exact form in a command line. "C:\Program Files\" holds a
// space, so it is quoted, and its one trailing backslash becomes two so that it does not escape
// the closing quote. "C:\no\spaces\" needs no quotes and keeps its single backslash. In a\\"b c,
// the two backslashes before the quote become four, and one more escapes the quote: five in all.
const QuoteCase kQuoteCases[] = {
    {L"-TavoServer=127.0.0.1:7777", L"-TavoServer=127.0.0.1:7777"},
    {L"/install", L"/install"},
    {L"", L"\"\""},
    {L"two words", L"\"two words\""},
    {L"tab\there", L"\"tab\there\""},
    {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
    {L"\"", L"\"\\\"\""},
    {L"C:\\Program Files\\", L"\"C:\\Program Files\\\\\""},
    {L"C:\\no\\spaces\\", L"C:\\no\\spaces\\"},
    {L"a\\\\\"b c", L"\"a\\\\\\\\\\\"b c\""},
    {L"back\\slash", L"back\\slash"},
    {L"\u00FCnic\u00F6de", L"\u00FCnic\u00F6de"},
};

TEST(CommandLine, QuotesOnlyWhatNeedsItByTheStandardRules) {
    for (const QuoteCase& c : kQuoteCases) {
        EXPECT_EQ(win32::quote_argument(c.argument), c.quoted) << win32::wide_to_utf8(c.argument);
    }
}

TEST(CommandLine, WindowsSplitsItBackIntoTheSameArguments) {
    std::vector<std::wstring> arguments;
    for (const QuoteCase& c : kQuoteCases) arguments.emplace_back(c.argument);
    // Beyond the table come three more. One holds shell characters, which the parser takes
    // literally. One ends in two backslashes but has no space, so it stays unquoted and they stay
    // as they are. The last is a UNC path with a space, whose leading backslashes stand before no
    // quote.
    arguments.emplace_back(L"$HOME;exit 3 & echo %PATH%");
    arguments.emplace_back(L"trailing\\\\");
    arguments.emplace_back(L"\\\\server\\share\\Quarn Game");

    // The program's path holds spaces, so only the quotes that quoted_program adds keep it as one
    // word.
    const std::wstring line =
        win32::command_line(L"C:\\Program Files\\Quarn Game\\Game.exe", arguments);
    EXPECT_EQ(split_by_windows(line), arguments) << win32::wide_to_utf8(line);

    // The split above drops the name, so it is checked here: parts[0] must be the path without its
    // quotes.
    int count = 0;
    wchar_t** parts = ::CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(parts, nullptr);
    EXPECT_EQ(std::wstring(parts[0]), L"C:\\Program Files\\Quarn Game\\Game.exe");
    ::LocalFree(parts);
}

// Explorer reads its command line by rules of its own, under which a comma parts words as a
// space does: "D:\Games,Quarn" unquoted would open the default place. The folder is always in
// quotes, and by the standard rules, so that other readers split it back the same.
TEST(CommandLine, ExplorerIsGivenTheFolderInQuotesWhateverItHolds) {
    const std::wstring explorer = L"C:\\Windows\\explorer.exe";
    struct Case {
        const wchar_t* folder;
        const wchar_t* line;
    };
    // Each line is the quoted program, a space and the folder in quotes, even where nothing in the
    // folder calls for them. "D:\" ends in a backslash, which is doubled so it does not escape the
    // closing quote.
    const Case cases[] = {
        {L"D:\\Games,Quarn", L"\"C:\\Windows\\explorer.exe\" \"D:\\Games,Quarn\""},
        {L"D:\\Games\\Quarn", L"\"C:\\Windows\\explorer.exe\" \"D:\\Games\\Quarn\""},
        {L"D:\\Quarn Game", L"\"C:\\Windows\\explorer.exe\" \"D:\\Quarn Game\""},
        {L"D:\\Spiele;Quarn=1", L"\"C:\\Windows\\explorer.exe\" \"D:\\Spiele;Quarn=1\""},
        {L"\\\\server\\share\\Quarn",
         L"\"C:\\Windows\\explorer.exe\" \"\\\\server\\share\\Quarn\""},
        {L"D:\\", L"\"C:\\Windows\\explorer.exe\" \"D:\\\\\""},
        {L"D:\\\u00DCber", L"\"C:\\Windows\\explorer.exe\" \"D:\\\u00DCber\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(win32::wide_to_utf8(c.folder));
        const std::wstring line = win32::explorer_command_line(explorer, c.folder);
        EXPECT_EQ(line, c.line);
        // Windows' parser must still find the folder as the single argument, unchanged.
        EXPECT_EQ(split_by_windows(line), std::vector<std::wstring>{c.folder});
    }
}

TEST(CommandLine, TheShellIsGivenTheArgumentsAloneJoinedTheSameWay) {
    std::vector<std::wstring> arguments;
    for (const QuoteCase& c : kQuoteCases) arguments.emplace_back(c.argument);
    const std::wstring line = win32::argument_line(arguments);
    // The argument line must split back the same once a quoted program path stands before it.
    EXPECT_EQ(split_by_windows(L"\"C:\\redist\\setup.exe\" " + line), arguments);
    EXPECT_EQ(win32::command_line(L"C:\\redist\\setup.exe", arguments),
              L"\"C:\\redist\\setup.exe\" " + line);
    // No arguments give an empty line. An empty argument still stands as "" so that it is not lost
    // from the list.
    EXPECT_EQ(win32::argument_line({}), L"");
    EXPECT_EQ(win32::argument_line({L"/quiet", L""}), L"/quiet \"\"");
}

}  // namespace
}  // namespace quarn
