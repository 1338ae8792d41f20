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
    int count = 0;
    wchar_t** parts = ::CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> out;
    for (int i = 1; parts != nullptr && i < count; ++i) out.emplace_back(parts[i]);
    ::LocalFree(parts);
    return out;
}

struct QuoteCase {
    const wchar_t* argument;
    const wchar_t* quoted;
};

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
    arguments.emplace_back(L"$HOME;exit 3 & echo %PATH%");
    arguments.emplace_back(L"trailing\\\\");
    arguments.emplace_back(L"\\\\server\\share\\Quarn Game");

    const std::wstring line =
        win32::command_line(L"C:\\Program Files\\Quarn Game\\Game.exe", arguments);
    EXPECT_EQ(split_by_windows(line), arguments) << win32::wide_to_utf8(line);

    int count = 0;
    wchar_t** parts = ::CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(parts, nullptr);
    EXPECT_EQ(std::wstring(parts[0]), L"C:\\Program Files\\Quarn Game\\Game.exe");
    ::LocalFree(parts);
}

}  // namespace
}  // namespace quarn
