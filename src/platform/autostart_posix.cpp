#include <string_view>
#include <utility>

#include "core/unicode.h"
#include "platform/autostart.h"
#include "platform/paths.h"
#include "platform/posix/user_places.h"
#include "platform/record_file.h"

namespace quarn {
namespace {

// The characters that oblige an argument of an Exec line to be quoted.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

IoError refusal(std::string message) {
    return IoError{IoErrorClass::other, 0, std::move(message)};
}

// A text that the file can carry: a desktop entry file is UTF-8, and of the control characters
// a string value can only hold the three that it writes as escapes.
bool is_representable(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7f) return false;
    }
    return is_valid_utf8(text);
}

// What keeps the program's path out of an entry that starts it, said as the end of a sentence;
// none when an entry can carry the path.
//
// Besides what the file cannot hold and the '=' that the Desktop Entry rules forbid in the
// program's path, a '%' keeps it out. The rules write it "%%", but GLib's loader, which GNOME
// and the other GTK desktops start entries with, checks that the program exists under the path
// as it stands in the Exec line, "%%" and all, before it expands the field codes; it finds no
// such program and drops the entry, while a single '%' would begin a field code.
std::optional<std::string_view> unwritable_program(std::string_view program) {
    if (!is_valid_utf8(program)) return "is not Unicode text";
    if (!is_representable(program)) return "holds a control character";
    if (program.find('=') != program.npos) return "holds '='";
    if (program.find('%') != program.npos) return "holds '%', which the desktop refuses";
    return std::nullopt;
}

// One argument of the Exec line before the file's own escaping: quoted in whole when it holds a
// reserved character (or nothing at all), with '"', '`', '$' and '\' escaped inside the quotes,
// and every '%' doubled, since a single one would begin a field code.
std::string exec_argument(std::string_view argument) {
    const bool quote = argument.empty() || argument.find_first_of(kReserved) != argument.npos;
    std::string out;
    if (quote) out += '"';
    for (const char c : argument) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    if (quote) out += '"';
    return out;
}

// A value as the file writes it: a reader undoes these escapes before anything else, so the
// backslashes of the quoting above are doubled once more here.
std::string string_value(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::optional<std::filesystem::path> autostart_folder() {
    if (auto config = posix::full_path_from_environment("XDG_CONFIG_HOME")) {
        return *config / "autostart";
    }
    if (auto home = posix::full_path_from_environment("HOME")) {
        return *home / ".config" / "autostart";
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> entry_file(const std::string& identifier) {
    auto folder = autostart_folder();
    if (!folder) return std::nullopt;
    return *folder / (identifier + ".desktop");
}

}  // namespace

Autostart::Autostart(std::string identifier, std::string name, std::vector<std::string> arguments,
                     std::optional<std::filesystem::path> program)
    : identifier_(std::move(identifier)),
      name_(std::move(name)),
      arguments_(std::move(arguments)),
      program_(std::move(program)) {}

std::optional<AutostartPlace> Autostart::place() const {
    auto path = entry_file(identifier_);
    if (!path) return std::nullopt;
    return AutostartFile{std::move(*path)};
}

Result<std::string, IoError> Autostart::entry_text() const {
    if (!program_) return Err{refusal("the launcher cannot tell where its own program is")};
    const std::string& program = program_->native();
    if (const auto why = unwritable_program(program)) {
        return Err{refusal("start at login cannot start a program whose path " + std::string(*why) +
                           ": " + display_path(*program_))};
    }
    std::string exec = exec_argument(program);
    for (const std::string& argument : arguments_) {
        if (!is_representable(argument)) {
            return Err{refusal("an autostart entry cannot carry one of the launcher's arguments")};
        }
        exec += ' ';
        exec += exec_argument(argument);
    }
    std::string text = "[Desktop Entry]\nType=Application\n";
    text += "Name=" + string_value(name_) + "\n";
    text += "Exec=" + string_value(exec) + "\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

Result<void, IoError> Autostart::enable() const {
    auto text = entry_text();
    if (!text) return Err{std::move(text).error()};
    const auto path = entry_file(identifier_);
    if (!path) {
        return Err{
            refusal("there is no folder for autostart entries: neither XDG_CONFIG_HOME nor "
                    "HOME holds a full path")};
    }
    if (auto made = create_folders(path->parent_path()); !made) return made;
    return write_record_file(*path, *text);
}

Result<void, IoError> Autostart::disable() const {
    const auto path = entry_file(identifier_);
    if (!path) return ok;
    auto removed = remove_file(*path);
    if (!removed && removed.error().kind == IoErrorClass::notFound) return ok;
    return removed;
}

}  // namespace quarn
