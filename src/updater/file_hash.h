#pragma once

// The one reader of files for hashing, for the download engine (a partial file resumed, or
// found complete) and the installation store (staged and game files checked).
//
// A file is read through one 1 MiB buffer, so a game of many gigabytes is hashed in constant
// memory. A stop token is looked at before every read, so that pausing while a large file is
// hashed ends within one buffer's worth of reading rather than at the end of the file; a
// callback learns after every read how far the reading got.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "core/result.h"
#include "core/sha256.h"
#include "platform/fs.h"

namespace quarn {

inline constexpr std::size_t kHashChunk = 1 << 20;

// Learns, after each read, how many bytes of the file have been read so far.
using HashProgress = std::function<void(std::uint64_t read_so_far)>;
// Reads up to `size` bytes of the file into `buffer`; 0 at the end of the file.
using ReadSome = std::function<Result<std::size_t, IoError>(char* buffer, std::size_t size)>;

// Why a file was not read to its end.
struct HashFileError {
    bool stopped = false;  // the stop token fired between two reads
    IoError io;            // when not stopped: the read, or the opening, that failed
};

// Feeds everything that `read` gives, up to the end of the file, into the running `digest`.
Result<void, HashFileError> feed_file(const ReadSome& read, Sha256& digest,
                                      std::stop_token stop = {}, const HashProgress& on_read = {});

// The digest of the file at `path` as 64 lower-case hexadecimal digits, or none when the file
// cannot be opened (it is missing, a folder, locked), a read fails, or `stop` fires first.
std::optional<std::string> hash_file(const std::filesystem::path& path,
                                     const HashProgress& on_read = {}, std::stop_token stop = {});

}  // namespace quarn
