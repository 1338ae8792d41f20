#pragma once

// Starting the launcher when the user logs in.
//
// The facility keeps one entry per program in the place where the system looks for programs to
// start at login; the entry starts the program with fixed arguments (the launcher passes
// "--minimized", so that a start at login opens to the minimized window). Enabling writes the
// entry whole or not at all; disabling removes it and counts an entry that is already gone as
// done. Each system keeps its entries in a place of its own kind, so `place()` answers in that
// system's terms: a file on Linux, a registry value on Windows.
//
// On Linux the entry is a desktop entry file "<identifier>.desktop" in the XDG autostart folder
// ("autostart" in XDG_CONFIG_HOME, else in HOME's ".config"), written never through a link that
// stands at its name and removed as itself, a link as a link. Its Exec line quotes the program's
// path and each argument by the desktop-entry quoting rules, so a path with spaces, quotes, '$'
// or '\' starts the same program. A path that such a line cannot carry (not Unicode text, a
// control character other than tab, line feed and carriage return, or '=', which the Desktop
// Entry rules forbid in the program's path), and a path holding '%', is refused rather than
// written as an entry that starts some other path or none. The '%' must be written "%%" by the
// rules, and the desktop's loader (GLib's, which GNOME and the other GTK desktops use) looks for
// the program under the path with "%%" still in it before it expands the field codes, so it finds
// none and drops the entry.
//
// On Windows the entry is a text (REG_SZ) value of the current user's Run key,
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run, named after the product
// (`name`, what the system's lists of start-up programs show when the program describes itself
// no further) and holding the command line: the program's full path in quotes, then the
// arguments by the standard quoting rules. Windows runs no command line longer than 260
// characters from that key, so a longer one is refused, and so is a path or argument that a
// command line cannot carry (a double quote in the program's path, a zero character).
//
// A failure is an IoError whose message is the system's description, or one of the facility's
// own sentences (code 0) when the entry cannot be written for another reason; the launcher hands
// the message to the page as the refusal of the setting.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/result.h"
#include "platform/fs.h"

namespace quarn {

// A desktop entry file (Linux).
struct AutostartFile {
    std::filesystem::path path;

    friend bool operator==(const AutostartFile&, const AutostartFile&) = default;
};

// A value of the registry under HKEY_CURRENT_USER (Windows): the key's path below that root and
// the value's name.
struct AutostartRegistryValue {
    std::wstring key;
    std::wstring name;

    friend bool operator==(const AutostartRegistryValue&, const AutostartRegistryValue&) = default;
};

// Where an entry is kept, in the terms of the system that keeps it.
using AutostartPlace = std::variant<AutostartFile, AutostartRegistryValue>;

class Autostart {
public:
    // The entry that starts `program` (by default the running program) with `arguments`, shown
    // to the user as `name`, and named after `identifier`, a reverse domain name such as
    // "com.quarn.launcher", where the system names entries by file.
    Autostart(std::string identifier, std::string name, std::vector<std::string> arguments,
              std::optional<std::filesystem::path> program = current_program_path());

    // Writes the entry, creating the place for such entries when it is missing.
    Result<void, IoError> enable() const;
    // Removes the entry; when there is none, or no place for it, there is nothing to do.
    Result<void, IoError> disable() const;

    // Where the entry is kept, when the environment names a place for it.
    std::optional<AutostartPlace> place() const;
    // The entry as it is written (UTF-8): the file's text, or the registry value's command line.
    Result<std::string, IoError> entry_text() const;

private:
    std::string identifier_;
    std::string name_;
    std::vector<std::string> arguments_;
    std::optional<std::filesystem::path> program_;
};

}  // namespace quarn
