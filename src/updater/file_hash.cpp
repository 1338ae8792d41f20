#include "updater/file_hash.h"

#include <memory>

#include "core/sha256.h"
#include "platform/fs.h"

namespace quarn {

std::optional<std::string> hash_file(const std::filesystem::path& path,
                                     const std::function<void(std::uint64_t)>& on_read) {
    auto file = InputFile::open(path);
    if (!file) return std::nullopt;
    const auto buffer = std::make_unique_for_overwrite<char[]>(kHashChunk);
    Sha256 hash;
    std::uint64_t read_so_far = 0;
    for (;;) {
        const auto n = file->read(buffer.get(), kHashChunk);
        if (!n) return std::nullopt;
        if (*n == 0) break;
        hash.update(buffer.get(), *n);
        read_so_far += *n;
        if (on_read) on_read(read_so_far);
    }
    return to_hex(hash.finish());
}

}  // namespace quarn
