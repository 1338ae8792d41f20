/*
 * Maps an I/O error onto a download error and prints a download error by its kind, adding the
 * status or text for the kinds that carry one.
 */
#include "updater/download_error.h"

namespace quarn {

DownloadError download_error_from_io(const IoError& error) {
    // A full disk or quota gets its own kind, and the I/O message is dropped for it.
    if (error.kind == IoErrorClass::diskFull) return DownloadError::disk_full();
    return DownloadError::io_failed(error.message);
}

std::ostream& operator<<(std::ostream& out, const DownloadError& error) {
    switch (error.kind) {
        case DownloadErrorKind::requestFailed:
            return out << "requestFailed";
        case DownloadErrorKind::httpStatus:
            return out << "httpStatus(" << error.status << ")";
        case DownloadErrorKind::addressNotAllowed:
            return out << "addressNotAllowed";
        case DownloadErrorKind::diskFull:
            return out << "diskFull";
        case DownloadErrorKind::ioFailed:
            return out << "ioFailed(" << error.text << ")";
        case DownloadErrorKind::badFile:
            return out << "badFile(" << error.text << ")";
        case DownloadErrorKind::cancelled:
            return out << "cancelled";
    }
    // Reached only by a value outside the named kinds, such as one cast from a number; that number
    // is printed.
    return out << "DownloadError(" << static_cast<int>(error.kind) << ")";
}

}  // namespace quarn
