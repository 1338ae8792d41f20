#pragma once

// The SHA-256 of a file's content, streamed through one 1 MiB buffer so that a game of many
// gigabytes is hashed in constant memory.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quarn {

inline constexpr std::size_t kHashChunk = 1 << 20;

// The digest as 64 lower-case hexadecimal digits, or none when the file cannot be opened (it is
// missing, a folder, locked) or a read fails. After each read, `on_read` (when given) learns how
// many bytes of this file have been read so far.
std::optional<std::string> hash_file(const std::filesystem::path& path,
                                     const std::function<void(std::uint64_t)>& on_read = {});

}  // namespace quarn
