#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/record_file.h"

namespace quarn {
namespace {

IoError last_io_error() {
    return io_error_from(std::error_code(errno, std::generic_category()));
}

}  // namespace

Result<void, IoError> write_record_file(const std::filesystem::path& target,
                                        const std::filesystem::path& temporary,
                                        std::string_view bytes) {
    // A failure to remove what stands there is not final by itself: the exclusive create below
    // refuses whatever is still in the way, and reports why.
    (void)::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return Err{last_io_error()};
    FileHandle file(fd);

    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err{last_io_error()};
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return Err{last_io_error()};
    // A write failure that the system reports late shows at the close.
    if (auto closed = file.close(); !closed) return closed;
    if (::rename(temporary.c_str(), target.c_str()) != 0) return Err{last_io_error()};
    return ok;
}

}  // namespace quarn
