#include "updater/install_error.h"

namespace quarn {

InstallError install_error_from_io(const IoError& error, std::string_view text) {
    switch (error.kind) {
        case IoErrorClass::diskFull:
            return InstallError::disk_full();
        case IoErrorClass::inUse:
            return InstallError::file_in_use(std::string(text));
        case IoErrorClass::notFound:
        case IoErrorClass::other:
            break;
    }
    return InstallError::failed(std::string(text) + ": " + error.message);
}

std::ostream& operator<<(std::ostream& out, const InstallError& error) {
    static constexpr const char* kNames[] = {"fileInUse", "diskFull", "failed", "stagedFileMissing",
                                             "folderHasGame"};
    out << kNames[static_cast<int>(error.kind)];
    if (!error.text.empty()) out << "(" << error.text << ")";
    return out;
}

}  // namespace quarn
