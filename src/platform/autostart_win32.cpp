#include <string_view>
#include <utility>

#include "platform/autostart.h"
#include "platform/paths.h"
#include "platform/win32/command_line.h"
#include "platform/win32/registry.h"
#include "platform/win32/wide.h"

namespace quarn {
namespace {

// The current user's programs to start at login.
constexpr std::wstring_view kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Windows runs no command line from the Run key that is longer than this many characters.
constexpr std::size_t kLongestCommandLine = 260;

IoError refusal(std::string message) {
    return IoError{IoErrorClass::other, 0, std::move(message)};
}

// The value's name: an empty one would be the key's default value, which is no entry of ours,
// and a zero character would end it early.
std::optional<std::wstring> value_name(std::string_view name) {
    if (name.empty() || name.find('\0') != name.npos) return std::nullopt;
    return win32::utf8_to_wide(name);
}

// The command line that the entry holds: the program's path in quotes, then the arguments by
// the standard quoting rules.
Result<std::wstring, IoError> entry_command_line(
    const std::optional<std::filesystem::path>& program,
    const std::vector<std::string>& arguments) {
    if (!program) return Err{refusal("the launcher cannot tell where its own program is")};
    const std::wstring& path = program->native();
    // A Windows file name holds neither, but a path handed in might: the quotes around the
    // program's path would end early, and a registry text ends at its first zero.
    if (path.find(L'"') != path.npos) {
        return Err{refusal("start at login cannot start a program whose path holds '\"': " +
                           display_path(*program))};
    }
    if (path.find(L'\0') != path.npos) {
        return Err{
            refusal("start at login cannot start a program whose path holds a zero "
                    "character: " +
                    display_path(*program))};
    }
    std::vector<std::wstring> wide_arguments;
    for (const std::string& argument : arguments) {
        if (argument.find('\0') != argument.npos) {
            return Err{refusal("an autostart entry cannot carry one of the launcher's arguments")};
        }
        wide_arguments.push_back(win32::utf8_to_wide(argument));
    }
    std::wstring line = win32::command_line(path, wide_arguments);
    if (line.size() > kLongestCommandLine) {
        return Err{
            refusal("start at login cannot start a program whose path is this long, since "
                    "Windows starts no command line of more than 260 characters at "
                    "login: " +
                    display_path(*program))};
    }
    return line;
}

}  // namespace

Autostart::Autostart(std::string identifier, std::string name, std::vector<std::string> arguments,
                     std::optional<std::filesystem::path> program)
    : identifier_(std::move(identifier)),
      name_(std::move(name)),
      arguments_(std::move(arguments)),
      program_(std::move(program)) {}

std::optional<AutostartPlace> Autostart::place() const {
    auto name = value_name(name_);
    if (!name) return std::nullopt;
    return AutostartRegistryValue{std::wstring(kRunKey), std::move(*name)};
}

Result<std::string, IoError> Autostart::entry_text() const {
    auto line = entry_command_line(program_, arguments_);
    if (!line) return Err{std::move(line).error()};
    return win32::wide_to_utf8(*line);
}

Result<void, IoError> Autostart::enable() const {
    auto line = entry_command_line(program_, arguments_);
    if (!line) return Err{std::move(line).error()};
    const auto name = value_name(name_);
    if (!name) return Err{refusal("an autostart entry needs a name")};
    return win32::write_user_registry_text({kRunKey, *name}, *line);
}

Result<void, IoError> Autostart::disable() const {
    const auto name = value_name(name_);
    if (!name) return ok;
    return win32::delete_user_registry_value({kRunKey, *name});
}

}  // namespace quarn
