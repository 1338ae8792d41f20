#pragma once

// Putting a file of the launcher's own in place whole, so that a crash or a power cut leaves
// either the old file or the new one, never an empty or half-written one.
//
// The bytes go to a temporary file beside the target, reach the disk (fsync), and only then does
// a rename put the temporary file in place of the target. The temporary file is always made
// afresh: whatever stands at its name (a file left over from an earlier attempt, or a link,
// symbolic or hard, that someone put there) is removed as an entry of its own, and the new file
// is created exclusively, so the write can never reach a file outside the launcher's folder
// through a link. The rename replaces a link at the target's name as well, never what it points
// to.

#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "platform/fs.h"

namespace quarn {

// Writes the bytes to `temporary`, syncs them and renames the file onto `target`. On a failure
// the target is untouched; a temporary file, written in part or whole, may remain.
Result<void, IoError> write_record_file(const std::filesystem::path& target,
                                        const std::filesystem::path& temporary,
                                        std::string_view bytes);

}  // namespace quarn
