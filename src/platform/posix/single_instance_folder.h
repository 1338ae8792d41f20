#pragma once

// Where the POSIX body of the single-instance guard keeps its lock and its socket: the user's
// runtime folder, by the rule in single_instance.h (XDG_RUNTIME_DIR when it is the user's own
// private folder, else a private "quarn-launcher-<user id>" in the temporary folder).

#include <filesystem>

#include "core/result.h"
#include "platform/fs.h"

namespace quarn::posix {

Result<std::filesystem::path, IoError> single_instance_folder();

}  // namespace quarn::posix
