#include <windows.h>

#include "platform/record_file.h"
#include "platform/win32/errors.h"
#include "platform/win32/file_ops.h"

namespace quarn {

std::filesystem::path record_temporary_path(const std::filesystem::path& target) {
    std::filesystem::path temporary = target;
    temporary += L".new";
    return temporary;
}

Result<void, IoError> write_record_file_in(const std::filesystem::path& root,
                                           const std::filesystem::path& target,
                                           std::string_view bytes) {
    // Every folder from the root down stays held until the rename is done.
    auto in = win32::reach(root, target, win32::Walk::existing);
    if (!in) return Err{in.error()};
    const std::filesystem::path at = in->path();
    const std::filesystem::path temporary = record_temporary_path(at);

    // A failure to remove what stands there is not final by itself: the exclusive create below
    // refuses whatever is still in the way, and reports why.
    (void)win32::clear_name(temporary);
    auto file = win32::create_new_file(temporary, GENERIC_WRITE);
    if (!file) return Err{file.error()};
    if (auto w = win32::write_all(*file, bytes.data(), bytes.size()); !w) return w;
    // A write failure that the system reports late shows at the flush or the close.
    if (auto finished = win32::finish_written(*file, Durability::synced); !finished) {
        return finished;
    }
    // The rename replaces a file or a link at the target as a name, never what it points to.
    return win32::rename_name(temporary, at);
}

Result<void, IoError> write_record_file(const std::filesystem::path& target,
                                        std::string_view bytes) {
    return write_record_file_in(win32::holder_of(target), win32::inside_holder(target), bytes);
}

}  // namespace quarn
