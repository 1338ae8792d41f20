#include "platform/win32/command_line.h"

namespace quarn::win32 {

namespace {

// The argument in double quotes, by the standard rules.
std::wstring in_quotes(std::wstring_view argument) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // The backslashes before a quote are doubled, and one more escapes the quote.
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    // Backslashes before the closing quote would escape it: they are doubled.
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

std::wstring quoted_program(std::wstring_view program) {
    return L"\"" + std::wstring(program) + L"\"";
}

}  // namespace

std::wstring quote_argument(std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        return std::wstring(argument);
    }
    return in_quotes(argument);
}

std::wstring command_line(std::wstring_view program, const std::vector<std::wstring>& arguments) {
    std::wstring line = quoted_program(program);
    if (!arguments.empty()) line += L" " + argument_line(arguments);
    return line;
}

std::wstring argument_line(const std::vector<std::wstring>& arguments) {
    std::wstring line;
    for (const std::wstring& argument : arguments) {
        if (&argument != &arguments.front()) line.push_back(L' ');
        line.append(quote_argument(argument));
    }
    return line;
}

std::wstring explorer_command_line(std::wstring_view program, std::wstring_view folder) {
    return quoted_program(program) + L" " + in_quotes(folder);
}

}  // namespace quarn::win32
