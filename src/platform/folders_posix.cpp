/*
 * The POSIX body of user_data_folder and list_folder. The data folder is tried in order: the
 * environment's data home, then a private temporary folder, then "/". A listing reads the names
 * through the opened folder, then examines each entry by its joined path.
 */
#include <fcntl.h>

#include <string>
#include <utility>

#include "platform/folders.h"
#include "platform/posix/fs_calls.h"
#include "platform/posix/user_places.h"

namespace quarn {

std::filesystem::path user_data_folder() {
    if (auto data = posix::user_data_home()) return *data;
    if (auto own = posix::private_temporary_folder("quarn-")) return *own;
    return std::filesystem::path("/");
}

Result<std::vector<FolderEntry>, IoError> list_folder(const std::filesystem::path& folder,
                                                      FolderLink link) {
    // O_DIRECTORY refuses anything but a folder; O_NOFOLLOW makes the open fail when a link stands
    // at the folder's own path.
    const int flags = O_RDONLY | O_DIRECTORY | (link == FolderLink::refuse ? O_NOFOLLOW : 0);
    auto opened = posix::open_at(AT_FDCWD, folder.c_str(), flags);
    if (!opened) return Err{opened.error()};
    auto names = posix::list_names(*opened);
    if (!names) return Err{names.error()};
    std::vector<FolderEntry> entries;
    entries.reserve(names->size());
    for (std::string& name : *names) {
        // A failure here stays in that entry's info, so an entry that vanished after the names
        // were read does not fail the whole listing.
        Result<FileInfo, IoError> info = link_info(folder / name);
        entries.push_back(FolderEntry{std::move(name), std::move(info)});
    }
    return entries;
}

}  // namespace quarn
