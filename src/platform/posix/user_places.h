#pragma once

// Places that belong to the calling user, shared by the POSIX bodies of the platform layer.
//
// A folder named per user in a shared temporary folder can be made by another user first, so a
// folder found there is used only after it has been opened without following a link and what
// was opened turned out to be a folder of this user's own, closed to everybody else. The same
// check serves a folder that the launcher makes for itself in the user's own places.

#include <filesystem>
#include <optional>
#include <string_view>

namespace quarn::posix {

// The variable's value when it holds a full path. An empty or relative value counts as unset,
// since it would make the place depend on the folder the launcher happened to start in.
std::optional<std::filesystem::path> full_path_from_environment(const char* name);

// The user's data home: XDG_DATA_HOME when it holds a full path, else HOME followed by
// ".local/share" when HOME holds one; none otherwise.
std::optional<std::filesystem::path> user_data_home();

// The user's cache home: XDG_CACHE_HOME when it holds a full path, else HOME followed by
// ".cache" when HOME holds one; none otherwise.
std::optional<std::filesystem::path> user_cache_home();

// What to do with a folder of the user's whose mode lets others in.
enum class OpenMode { close, refuse };

// True when the path is a folder (not a link) owned by the calling user with mode 0700; a folder
// of the user's with another mode is first closed to others when `open_mode` says so.
bool is_own_private_folder(const std::filesystem::path& folder, OpenMode open_mode);

// Whether a missing parent of a private folder is made too.
enum class Parents { existing, make };

// The folder `name` in `parent`, created with mode 0700 when missing (with `Parents::make`, so are
// the missing folders on the way to it); none unless it passes is_own_private_folder (which
// closes it when it was opened to others).
std::optional<std::filesystem::path> private_folder_in(const std::filesystem::path& parent,
                                                       std::string_view name, Parents parents);

// The folder "<prefix><user id>" in the temporary folder (TMPDIR when it holds a full path, else
// "/tmp"), as private_folder_in makes it in an existing temporary folder.
std::optional<std::filesystem::path> private_temporary_folder(std::string_view prefix);

}  // namespace quarn::posix
