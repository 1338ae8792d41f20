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

namespace quarn {

// folder/.launcher/staging
std::filesystem::path staging_folder(const std::filesystem::path& folder);

// staging/<sha256>, the complete file with that content; none for a sha256 that is not 64
// lower-case hexadecimal characters.
std::optional<std::filesystem::path> staged_file_path(const std::filesystem::path& staging,
                                                      std::string_view sha256);

// staging/<sha256>.part, the file that a download fills; none for a sha256 that is not 64
// lower-case hexadecimal characters.
std::optional<std::filesystem::path> partial_file_path(const std::filesystem::path& staging,
                                                       std::string_view sha256);

// Whether the complete file for the hash is staged in the game folder: a regular file at its
// staged name, reached from the game folder without following a link. A link or a folder
// standing at that name is not a staged file: the apply would otherwise move a link into the
// game, or a folder.
bool is_staged(const std::filesystem::path& folder, std::string_view sha256);

}  // namespace quarn
