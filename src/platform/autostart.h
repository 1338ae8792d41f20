#pragma once

// Starting the launcher when the user logs in.
//
// The facility keeps one entry per program in the place where the desktop looks for programs to
// start at login; the entry starts the program with fixed arguments (the launcher passes
// "--minimized", so that a start at login opens to the minimized window). Enabling writes the
// entry whole or not at all, and never through a link that stands at its name; disabling removes
// the entry itself, a link as a link, and counts an entry that is already gone as done.
//
// On Linux the entry is a desktop entry file "<identifier>.desktop" in the XDG autostart folder
// ("autostart" in XDG_CONFIG_HOME, else in HOME's ".config"). Its Exec line quotes the program's
// path and each argument by the desktop-entry quoting rules, so a path with spaces,
// quotes, '$', '\' or '%' starts the same program. A path that such a line cannot carry (not
// Unicode text, a control character other than tab, line feed and carriage return, or '=' in
// the program's path, which the Desktop Entry rules forbid) is refused rather than written as some
// other path.
//
// A failure is an IoError whose message is the system's description, or one of the facility's
// own sentences (code 0) when the entry cannot be written for another reason; the launcher hands
// the message to the page as the refusal of the setting.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/fs.h"

namespace quarn {

class Autostart {
public:
    // The entry that starts `program` (by default the running program) with `arguments`, shown
    // to the user as `name`, and named after `identifier`, a reverse domain name such as
    // "com.quarn.launcher".
    Autostart(std::string identifier, std::string name, std::vector<std::string> arguments,
              std::optional<std::filesystem::path> program = current_program_path());

    // Writes the entry, creating the folder of such entries when it is missing.
    Result<void, IoError> enable() const;
    // Removes the entry; when there is none, or no folder for it, there is nothing to do.
    Result<void, IoError> disable() const;

    // Where the entry is kept, when the environment names a place for it.
    std::optional<std::filesystem::path> entry_path() const;
    // The entry as it is written.
    Result<std::string, IoError> entry_text() const;

private:
    std::string identifier_;
    std::string name_;
    std::vector<std::string> arguments_;
    std::optional<std::filesystem::path> program_;
};

}  // namespace quarn
