#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/folders.h"

namespace quarn {
namespace {

// The variable's value when it holds a full path; an empty or relative value counts as unset,
// since it would make the data folder depend on the folder the launcher happened to start in.
std::optional<std::filesystem::path> full_path_from_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

// Makes the per-user folder in the temporary folder, or takes the one that is there, and keeps
// it only when it is this user's own folder. The folder is opened without following a link and
// the checks run on what was opened, so that no link can stand in for it between the two.
std::optional<std::filesystem::path> private_temporary_folder() {
    const std::filesystem::path temporary =
        full_path_from_environment("TMPDIR").value_or(std::filesystem::path("/tmp"));
    const uid_t user = ::geteuid();
    std::filesystem::path folder = temporary / ("quarn-" + std::to_string(user));

    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;  // a link or a file (ENOTDIR), or no access
    struct stat st {};
    bool own = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == user;
    // The folder is this user's; should it have been opened up to others, close it again.
    if (own && (st.st_mode & 07777) != 0700) own = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    if (!own) return std::nullopt;
    return folder;
}

IoError errno_io_error(int code) {
    return io_error_from(std::error_code(code, std::generic_category()));
}

}  // namespace

std::filesystem::path user_data_folder() {
    if (auto xdg = full_path_from_environment("XDG_DATA_HOME")) return *xdg;
    if (auto home = full_path_from_environment("HOME")) return *home / ".local" / "share";
    if (auto own = private_temporary_folder()) return *own;
    return std::filesystem::path("/");
}

Result<std::vector<FolderEntry>, IoError> list_folder(const std::filesystem::path& folder,
                                                      FolderLink link) {
    const int flags =
        O_RDONLY | O_DIRECTORY | O_CLOEXEC | (link == FolderLink::refuse ? O_NOFOLLOW : 0);
    const int fd = ::open(folder.c_str(), flags);
    if (fd < 0) return Err{errno_io_error(errno)};
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int code = errno;
        ::close(fd);
        return Err{errno_io_error(code)};
    }

    std::vector<FolderEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        const std::string name(entry->d_name);
        if (name == "." || name == "..") continue;
        entries.push_back(FolderEntry{name, link_info(folder / name)});
    }
    const int code = errno;
    ::closedir(dir);
    if (code != 0) return Err{errno_io_error(code)};
    return entries;
}

}  // namespace quarn
