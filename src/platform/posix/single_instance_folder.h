#pragma once

// Where the POSIX body of the single-instance guard keeps its lock and its socket: the user's
// runtime folder, by the rule in single_instance.h (XDG_RUNTIME_DIR when it is the user's own
// private folder, else a private "quarn-launcher" in the user's cache home, XDG_CACHE_HOME or
// HOME/.cache; only where neither can be named, in the user's data home). The folder and the
// missing folders on the way to it are made with mode 0700.

#include <filesystem>

#include "core/result.h"
#include "platform/fs.h"

namespace quarn::posix {

Result<std::filesystem::path, IoError> single_instance_folder();

}  // namespace quarn::posix
