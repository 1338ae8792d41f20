#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/folders.h"
#include "platform/posix/user_places.h"

namespace quarn {
namespace {

IoError errno_io_error(int code) {
    return io_error_from(std::error_code(code, std::generic_category()));
}

}  // namespace

std::filesystem::path user_data_folder() {
    if (auto xdg = posix::full_path_from_environment("XDG_DATA_HOME")) return *xdg;
    if (auto home = posix::full_path_from_environment("HOME")) return *home / ".local" / "share";
    if (auto own = posix::private_temporary_folder("quarn-")) return *own;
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
