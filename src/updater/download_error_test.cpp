/*
 * Checks that the full-disk and quota codes both become diskFull, while other codes become
 * ioFailed carrying the I/O error's own message.
 */
#include "updater/download_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

namespace quarn {
namespace {

TEST(DownloadErrorTest, AFullDiskIsDiskFullAndEveryOtherIoErrorKeepsItsMessage) {
    for (int code : {ENOSPC, EDQUOT}) {
        EXPECT_EQ(
            download_error_from_io(io_error_from(std::error_code(code, std::generic_category()))),
            DownloadError::disk_full());
    }
    for (int code : {EACCES, ENOENT, EIO, EROFS}) {
        const IoError io = io_error_from(std::error_code(code, std::generic_category()));
        EXPECT_EQ(download_error_from_io(io), DownloadError::io_failed(io.message));
    }
    // This pins the message's form for EIO: the system's text, then " (os error 5)".
    EXPECT_EQ(
        download_error_from_io(io_error_from(std::error_code(EIO, std::generic_category()))).text,
        "Input/output error (os error 5)");
}

}  // namespace
}  // namespace quarn
