#pragma once

// The failure of one file download and of a whole download job.
//
// The numbers continue those of the file host client's errors: a download can end with three
// of its kinds (8, 9, 12) or with one of its own (13 to 16). Where a download's result travels
// as one number, 17 stands for success.

#include <cstdint>
#include <ostream>
#include <string>

#include "core/result.h"
#include "platform/fs.h"
#include "updater/host_error.h"

namespace quarn {

enum class DownloadErrorKind : std::uint8_t {
    requestFailed = 8,       // no client, no answer, a time-out, or the body broke off
    httpStatus = 9,          // status: an answer outside 200..299 other than 416
    addressNotAllowed = 12,  // the file's address, or a redirect target, was refused
    diskFull = 13,           // the storage is full
    ioFailed = 14,           // text: any other I/O error, with the system's message
    badFile = 15,            // text: the entry's path; still wrong after the third attempt
    cancelled = 16,          // the job's cancellation token fired
};

struct DownloadError {
    DownloadErrorKind kind = DownloadErrorKind::requestFailed;
    std::uint16_t status = 0;  // httpStatus only
    std::string text;          // ioFailed and badFile only

    static DownloadError request_failed() { return {DownloadErrorKind::requestFailed, 0, {}}; }
    static DownloadError http_status(std::uint16_t status) {
        return {DownloadErrorKind::httpStatus, status, {}};
    }
    static DownloadError address_not_allowed() {
        return {DownloadErrorKind::addressNotAllowed, 0, {}};
    }
    static DownloadError disk_full() { return {DownloadErrorKind::diskFull, 0, {}}; }
    static DownloadError io_failed(std::string message) {
        return {DownloadErrorKind::ioFailed, 0, std::move(message)};
    }
    static DownloadError bad_file(std::string path) {
        return {DownloadErrorKind::badFile, 0, std::move(path)};
    }
    static DownloadError cancelled() { return {DownloadErrorKind::cancelled, 0, {}}; }
    // A step that had to run on a thread of its own could not, because the system refused
    // the thread.
    static DownloadError background_task_failed() { return io_failed("background task failed"); }

    friend bool operator==(const DownloadError&, const DownloadError&) = default;
};

// The kinds that a download shares with the file host client keep the client's numbers.
static_assert(static_cast<int>(DownloadErrorKind::requestFailed) ==
              static_cast<int>(HostError::Kind::requestFailed));
static_assert(static_cast<int>(DownloadErrorKind::httpStatus) ==
              static_cast<int>(HostError::Kind::httpStatus));
static_assert(static_cast<int>(DownloadErrorKind::addressNotAllowed) ==
              static_cast<int>(HostError::Kind::addressNotAllowed));

using DownloadResult = Result<void, DownloadError>;

// A full disk (or quota) is `diskFull`; every other I/O error is `ioFailed` with the error's
// message, which ends in " (os error N)" for an error of the operating system.
DownloadError download_error_from_io(const IoError& error);

// For test failures and debugging only; never shown to the user.
std::ostream& operator<<(std::ostream& out, const DownloadError& error);

}  // namespace quarn
