#pragma once

// Places that belong to the calling user, shared by the POSIX bodies of the platform layer.
//
// A folder named per user in a shared temporary folder can be made by another user first, so a
// folder found there is used only after it has been opened without following a link and what
// was opened turned out to be a folder of this user's own, closed to everybody else.

#include <filesystem>
#include <optional>
#include <string_view>

namespace quarn::posix {

// The variable's value when it holds a full path. An empty or relative value counts as unset,
// since it would make the place depend on the folder the launcher happened to start in.
std::optional<std::filesystem::path> full_path_from_environment(const char* name);

// What to do with a folder of the user's whose mode lets others in.
enum class OpenMode { close, refuse };

// True when the path is a folder (not a link) owned by the calling user with mode 0700; a folder
// of the user's with another mode is first closed to others when `open_mode` says so.
bool is_own_private_folder(const std::filesystem::path& folder, OpenMode open_mode);

// The folder "<prefix><user id>" in the temporary folder (TMPDIR when it holds a full path, else
// "/tmp"), created with mode 0700 when missing; none unless it passes is_own_private_folder
// (which closes it when it was opened to others).
std::optional<std::filesystem::path> private_temporary_folder(std::string_view prefix);

}  // namespace quarn::posix
