/*
 * Puts a record in place on POSIX through the descriptor of the folder that holds the target: the
 * name is cleared, a fresh file is created, written, synced and renamed over the target. Every
 * step names entries relative to that one descriptor.
 */
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/posix/fs_calls.h"
#include "platform/record_file.h"

namespace quarn {

std::filesystem::path record_temporary_path(const std::filesystem::path& target) {
    std::filesystem::path temporary = target;
    temporary += ".new";
    return temporary;
}

Result<void, IoError> write_record_file_in(const std::filesystem::path& root,
                                           const std::filesystem::path& target,
                                           std::string_view bytes) {
    auto in = posix::reach(root, target, posix::Walk::existing);
    if (!in) return Err{in.error()};
    const int at = posix::fd_of(in->folder);
    // Built from the bare entry name, not a full path, so that it is resolved against `at`:
    // "installed.json" gives "installed.json.new".
    const std::string temporary = record_temporary_path(in->name).native();

    // A failure to remove what stands there is not final by itself: the exclusive create below
    // refuses whatever is still in the way, and reports why.
    (void)::unlinkat(at, temporary.c_str(), 0);
    auto file = posix::create_new_at(at, temporary.c_str());
    if (!file) return Err{file.error()};
    if (auto w = posix::write_all(posix::fd_of(*file), bytes.data(), bytes.size()); !w) return w;
    // Renaming only after the synced finish means the target never names bytes that have not
    // reached the disk.
    if (auto f = posix::finish_written(*file, Durability::synced); !f) return f;
    if (::renameat(at, temporary.c_str(), at, in->name.c_str()) != 0)
        return Err{posix::last_error()};
    return ok;
}

Result<void, IoError> write_record_file(const std::filesystem::path& target,
                                        std::string_view bytes) {
    // The folder holding the target becomes the root.
    return write_record_file_in(posix::holder_of(target), posix::inside_holder(target), bytes);
}

}  // namespace quarn
