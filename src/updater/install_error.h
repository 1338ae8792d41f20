#pragma once

// The failure of the installation store and of the file jobs.
//
// The session turns each kind into the bar's sentence; the text travels only so that the
// sentence can name what was being worked on, and no system message ever reaches the bar.

#include <ostream>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace quarn {

enum class InstallErrorKind {
    fileInUse,          // text: the path or name being worked on
    diskFull,           // no text
    failed,             // text: a message naming what failed
    stagedFileMissing,  // text: the manifest path of the file that an apply needs
    folderHasGame,      // no text: the target of a move already holds a game
    insideLauncher,     // no text: the target of a move lies in the game's own ".launcher"
};

struct InstallError {
    InstallErrorKind kind = InstallErrorKind::failed;
    std::string text;

    static InstallError file_in_use(std::string what) {
        return {InstallErrorKind::fileInUse, std::move(what)};
    }
    static InstallError disk_full() { return {InstallErrorKind::diskFull, {}}; }
    static InstallError failed(std::string message) {
        return {InstallErrorKind::failed, std::move(message)};
    }
    static InstallError staged_file_missing(std::string path) {
        return {InstallErrorKind::stagedFileMissing, std::move(path)};
    }
    static InstallError folder_has_game() { return {InstallErrorKind::folderHasGame, {}}; }
    static InstallError inside_launcher() { return {InstallErrorKind::insideLauncher, {}}; }

    friend bool operator==(const InstallError&, const InstallError&) = default;
};

// A full disk is `diskFull`; a file held by another program, or refused access, is `fileInUse`
// with the text; anything else is `failed` with "{text}: {the system's description}".
InstallError install_error_from_io(const IoError& error, std::string_view text);

// For test failures and debugging only; never shown to the user.
std::ostream& operator<<(std::ostream& out, const InstallError& error);

}  // namespace quarn
