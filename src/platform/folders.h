#pragma once

// The folders that the launcher asks the system about: where the user's own data files live,
// and what a folder holds.
//
// The data folder must belong to the user alone. The usual places come from the environment;
// without them the launcher falls back to a folder of its own in the temporary folder, named per
// user and made private (mode 0700). A name in a shared temporary folder can be taken by another
// user first, so the folder found there is checked to be a real folder, not a link, owned by this
// user; one that fails the check is never used, since whoever owns it could plant the settings
// that choose the game folder and so the program the launcher starts.
//
// A listing reports every entry as lstat sees it: a link is a link, never what it points to, so
// that callers that clean a folder of their own remove links as entries and never follow them.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/result.h"
#include "platform/fs.h"

namespace quarn {

// The folder for the user's data files, in this order: XDG_DATA_HOME when it holds a full path;
// HOME followed by ".local/share" when HOME holds a full path; else the folder "quarn-<user id>"
// in the temporary folder (TMPDIR when it holds a full path, else "/tmp"), created private when
// missing and used only when it passes the check above. When no private folder can be had, the
// answer is the root folder, where only the administrator may create anything: the launcher then
// reads nothing that another user wrote, and its saves fail rather than land in a shared place.
// The answer is always a full path; nothing but the fallback folder is created.
// On Windows: LOCALAPPDATA when it holds a full path; else the folder "quarn-<user's SID>" in the
// user's temporary folder (GetTempPathW), made private (the user's and the system's grants
// alone) and used only when it is a folder, not a link, owned by this user, whose access list is
// then set to those grants again; else the Windows folder, where a user may create nothing.
std::filesystem::path user_data_folder();

struct FolderEntry {
    std::filesystem::path name;  // the entry's file name alone
    // The entry itself, links not followed (kind `link` for a link); an error when the entry
    // could not be examined (it vanished since the folder was read, for one).
    Result<FileInfo, IoError> info;
};

// Whether a link standing at the listed folder's own path is listed through or refused.
enum class FolderLink { follow, refuse };

// The entries of a folder, "." and ".." left out, in no particular order.
Result<std::vector<FolderEntry>, IoError> list_folder(const std::filesystem::path& folder,
                                                      FolderLink link);

}  // namespace quarn
