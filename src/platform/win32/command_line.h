#pragma once

// Windows hands a program one command line, which the program splits into its arguments
// itself; almost every program splits it by the rules of CommandLineToArgvW and of Microsoft's C
// runtime. Arguments are therefore joined by the inverse of those rules, so that each reaches the
// program exactly as given: an argument that is empty or holds a space, a tab, a line feed, a
// vertical tab or a double quote is put in double quotes; inside them a double quote is escaped
// with a backslash, and the backslashes that stand before a double quote (or before the closing
// quote) are doubled. Backslashes anywhere else are taken literally and stay as they are.
//
// The program's own name comes first. Its rules differ: it ends at the first space outside
// quotes, and a backslash escapes nothing, so it is always put in quotes as it is. A Windows
// file name cannot hold a double quote, so that is enough for every path.

#include <string>
#include <string_view>
#include <vector>

namespace quarn::win32 {

// One argument as it stands in a command line.
std::wstring quote_argument(std::wstring_view argument);

// The whole command line: the program's quoted path, then every argument after a space.
std::wstring command_line(std::wstring_view program, const std::vector<std::wstring>& arguments);

// The arguments alone, each as it stands in a command line, one space between them: what the
// shell is given after the program's name.
std::wstring argument_line(const std::vector<std::wstring>& arguments);

// The command line that has explorer.exe show a folder. Explorer reads its command line by rules
// of its own, under which a comma parts words as a space does ("D:\Games,Quarn" would be two),
// so the folder is always put in quotes, by the standard rules.
std::wstring explorer_command_line(std::wstring_view program, std::wstring_view folder);

}  // namespace quarn::win32
