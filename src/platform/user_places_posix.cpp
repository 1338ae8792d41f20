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

namespace {

// The XDG variable's folder, else the one below HOME.
std::optional<std::filesystem::path> xdg_home(const char* variable,
                                              const std::filesystem::path& below_home) {
    if (auto xdg = full_path_from_environment(variable)) return *xdg;
    if (auto home = full_path_from_environment("HOME")) return *home / below_home;
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> user_data_home() {
    return xdg_home("XDG_DATA_HOME", std::filesystem::path(".local") / "share");
}

std::optional<std::filesystem::path> user_cache_home() {
    return xdg_home("XDG_CACHE_HOME", ".cache");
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

std::optional<std::filesystem::path> private_folder_in(const std::filesystem::path& parent,
                                                       std::string_view name, Parents parents) {
    const std::filesystem::path folder = parent / name;
    if (parents == Parents::make) {
        // Made one at a time from the top, so that none is ever open to others, not even for
        // the moment between its making and a change of its mode.
        std::filesystem::path on_the_way;
        for (const auto& part : parent) {
            on_the_way /= part;
            if (::mkdir(on_the_way.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
        }
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    if (!is_own_private_folder(folder, OpenMode::close)) return std::nullopt;
    return folder;
}

std::optional<std::filesystem::path> private_temporary_folder(std::string_view prefix) {
    const std::filesystem::path temporary =
        full_path_from_environment("TMPDIR").value_or(std::filesystem::path("/tmp"));
    return private_folder_in(temporary, std::string(prefix) + std::to_string(::geteuid()),
                             Parents::existing);
}

}  // namespace quarn::posix
