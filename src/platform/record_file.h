#pragma once

// Putting a small file of the launcher's own in place whole (installed.json, settings.json, the
// start-at-login entry), so that a crash or a power cut leaves either the old file or the new
// one, never an empty or half-written one.
//
// The bytes go to a temporary file beside the target, named by record_temporary_path, reach the
// disk (fsync), and only then does a rename put the temporary file in place of the target. The
// temporary file is always made afresh: whatever stands at its name (a file left over from an
// earlier attempt, or a link, symbolic or hard, that someone put there) is removed as an entry of
// its own, and the new file is created exclusively, so the write can never reach a file outside
// the launcher's folder through a link. The rename replaces a link at the target's name as well,
// never what it points to, so the record always ends a regular file of its own.
//
// On a failure the target is untouched; a temporary file, written in part or whole, may remain.
// A folder at either name is refused: a caller for whom everything at those names is its own
// (".launcher") removes such a folder first.

#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "platform/fs.h"

namespace quarn {

// The temporary file beside the target: the target's name followed by ".new".
std::filesystem::path record_temporary_path(const std::filesystem::path& target);

// Puts the bytes in place at `target`, a path inside `root` reached as own_folder.h reaches one:
// no link below the root is followed on the way.
Result<void, IoError> write_record_file_in(const std::filesystem::path& root,
                                           const std::filesystem::path& target,
                                           std::string_view bytes);

// write_record_file_in for a target given on its own: the folder that holds it is the root.
Result<void, IoError> write_record_file(const std::filesystem::path& target,
                                        std::string_view bytes);

}  // namespace quarn
