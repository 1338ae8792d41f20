/*
 * Feeds generic system error codes through io_error_from and install_error_from_io, and checks
 * each resulting kind and text against the expected install error.
 */
#include "updater/install_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace quarn {
namespace {

TEST(InstallErrorTest, ClassifiesSystemErrorsAndCarriesTheTextOnlyWhereItBelongs) {
    struct Case {
        int code;
        InstallError expected;
    };
    // Both disk-space codes give diskFull with no text. Busy, text-busy and access-denied codes
    // give fileInUse carrying only the path. Any other code gives failed with the path, the
    // system's description and its number.
    const Case cases[] = {
        {ENOSPC, InstallError::disk_full()},
        {EDQUOT, InstallError::disk_full()},
        {ETXTBSY, InstallError::file_in_use("data/a.pak")},
        {EBUSY, InstallError::file_in_use("data/a.pak")},
        {EACCES, InstallError::file_in_use("data/a.pak")},
        {ENOENT, InstallError::failed("data/a.pak: No such file or directory (os error 2)")},
        {EROFS, InstallError::failed("data/a.pak: Read-only file system (os error 30)")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            install_error_from_io(io_error_from(std::error_code(c.code, std::generic_category())),
                                  "data/a.pak"),
            c.expected)
            << c.code;
    }
}

}  // namespace
}  // namespace quarn
