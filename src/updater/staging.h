#pragma once

// The staging folder of a game folder, and the one rule for the names in it.
//
// The download engine brings every changed file into ".launcher/staging" under the game folder,
// first as "<sha256>.part" and, once complete and checked, as "<sha256>": files are named by
// their content, so one staged file serves every entry with that content, and the apply finds
// an entry's file by its hash alone. Every name in the folder is built here, and only from a
// sha256 of exactly 64 lower-case hexadecimal characters. The document rules already refuse any
// other text, but a caller of the engine can still pass one, and a text such as "../../x" would
// name a file outside the folder; such a text names nothing.

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/fs.h"

namespace quarn {

// folder/.launcher/staging
std::filesystem::path staging_folder(const std::filesystem::path& folder);

// staging/<sha256>, the complete file with that content; none for a sha256 that is not 64
// lower-case hexadecimal characters.
std::optional<std::filesystem::path> staged_file_path(const std::filesystem::path& staging,
                                                      std::string_view sha256);

// staging/<sha256>.part, the file that a download fills; none for a sha256 that is not 64
// lower-case hexadecimal characters.
std::optional<std::filesystem::path> part_file_path(const std::filesystem::path& staging,
                                                    std::string_view sha256);

// The text that a name in the staging folder was built from: the name without its ".part"
// endings. A name that is needed under no hash gives a text that matches none.
std::string_view staging_name_hash(std::string_view name);

// The staged file for the hash, when one stands at its staged name in the staging folder: a
// regular file whose content has no other name, reached from `root` (the game folder, or the
// staging folder itself) without following a link. A link, a folder or a hard-linked file at
// that name is not a staged file: the apply would otherwise move a link or a folder into the
// game, or a file whose content is shared with one elsewhere, and the download fetches such a
// name again. None also for a sha256 that is not 64 lower-case hexadecimal characters.
std::optional<FileInfo> staged_file(const std::filesystem::path& root,
                                    const std::filesystem::path& staging, std::string_view sha256);

// Whether the complete file for the hash is staged in the game folder (staged_file, reached
// from the game folder).
bool is_staged(const std::filesystem::path& folder, std::string_view sha256);

}  // namespace quarn
