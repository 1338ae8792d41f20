/*
 * Pulls a file through one reusable buffer into a running SHA-256: `feed_file` loops over any read
 * function until it returns zero bytes, and `hash_file` opens a path, hands its read to
 * `feed_file` and hex-encodes the result.
 */
#include "updater/file_hash.h"

#include <memory>

namespace quarn {

Result<void, HashFileError> feed_file(const ReadSome& read, Sha256& digest, std::stop_token stop,
                                      const HashProgress& on_read) {
    const auto buffer = std::make_unique_for_overwrite<char[]>(kHashChunk);
    std::uint64_t read_so_far = 0;
    for (;;) {
        // The stop is checked before every read, including the final zero-byte one, so a stop
        // raised after the last data still comes back as stopped.
        if (stop.stop_requested()) return Err{HashFileError{true, {}}};
        const auto n = read(buffer.get(), kHashChunk);
        if (!n) return Err{HashFileError{false, n.error()}};
        if (*n == 0) return ok;
        digest.update(buffer.get(), *n);
        read_so_far += *n;
        if (on_read) on_read(read_so_far);
    }
}

std::optional<std::string> hash_file(const std::filesystem::path& path, const HashProgress& on_read,
                                     std::stop_token stop) {
    auto file = InputFile::open(path);
    if (!file) return std::nullopt;
    Sha256 digest;
    const auto fed =
        feed_file([&](char* buffer, std::size_t size) { return file->read(buffer, size); }, digest,
                  stop, on_read);
    // Stopping and failed reads both collapse to no digest here.
    if (!fed) return std::nullopt;
    return to_hex(digest.finish());
}

}  // namespace quarn
