#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/posix/fs_calls.h"
#include "platform/posix/user_places.h"

namespace quarn::posix {

std::optional<std::filesystem::path> full_path_from_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

bool is_own_private_folder(const std::filesystem::path& folder, OpenMode open_mode) {
    // The checks run on what was opened, so that no link can stand in for the folder between
    // the check and the use.
    const auto opened = open_at(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!opened) return false;  // a link or a file (ENOTDIR), or no access
    const int fd = fd_of(*opened);
    struct stat st {};
    const bool own = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    if (own && (st.st_mode & 07777) != 0700) {
        return open_mode == OpenMode::close && ::fchmod(fd, 0700) == 0;
    }
    return own;
}

std::optional<std::filesystem::path> private_temporary_folder(std::string_view prefix) {
    const std::filesystem::path temporary =
        full_path_from_environment("TMPDIR").value_or(std::filesystem::path("/tmp"));
    std::filesystem::path folder = temporary / (std::string(prefix) + std::to_string(::geteuid()));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    if (!is_own_private_folder(folder, OpenMode::close)) return std::nullopt;
    return folder;
}

}  // namespace quarn::posix
