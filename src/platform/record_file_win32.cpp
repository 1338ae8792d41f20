#include <windows.h>

#include "platform/record_file.h"
#include "platform/win32/errors.h"
#include "platform/win32/file_ops.h"

namespace quarn {

Result<void, IoError> write_record_file(const std::filesystem::path& target,
                                        const std::filesystem::path& temporary,
                                        std::string_view bytes) {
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
    if (!::MoveFileExW(temporary.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return Err{win32::last_windows_error()};
    }
    return ok;
}

}  // namespace quarn
