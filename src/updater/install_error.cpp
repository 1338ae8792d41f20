/*
 * Turns a system I/O error class into the installer's error kinds and prints install errors for
 * test output. Only a full disk and a held file get kinds of their own; any other class becomes a
 * failed error whose text joins the caller's text with the system's message.
 */
#include "updater/install_error.h"

namespace quarn {

InstallError install_error_from_io(const IoError& error, std::string_view text) {
    switch (error.kind) {
        case IoErrorClass::diskFull:
            return InstallError::disk_full();
        case IoErrorClass::inUse:
            return InstallError::file_in_use(std::string(text));
        // A missing file is not a kind of its own here. It falls through to failed, e.g.
        // "data/a.pak: No such file or directory (os error 2)".
        case IoErrorClass::notFound:
        case IoErrorClass::other:
            break;
    }
    return InstallError::failed(std::string(text) + ": " + error.message);
}

namespace {

// A switch rather than a table indexed by the kind: the compiler names any kind left out.
const char* kind_name(InstallErrorKind kind) {
    switch (kind) {
        case InstallErrorKind::fileInUse:
            return "fileInUse";
        case InstallErrorKind::diskFull:
            return "diskFull";
        case InstallErrorKind::failed:
            return "failed";
        case InstallErrorKind::stagedFileMissing:
            return "stagedFileMissing";
        case InstallErrorKind::folderHasGame:
            return "folderHasGame";
        case InstallErrorKind::insideLauncher:
            return "insideLauncher";
    }
    // Reached only by a value outside the listed enumerators, such as one made by a cast.
    return "unknown";
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const InstallError& error) {
    out << kind_name(error.kind);
    // The text is added only when present, e.g. "fileInUse(data/a.pak)" but a bare "diskFull".
    if (!error.text.empty()) out << "(" << error.text << ")";
    return out;
}

}  // namespace quarn
