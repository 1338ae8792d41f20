/*
 * Checks how Windows file times become the record's milliseconds since 1970: a table of times goes
 * straight through modified_ms_from_file_time (once also at compile time), then the same times are
 * stamped on a real file and read back by file_info.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/fs.h"
#include "platform/win32/file_time.h"
#include "support/scratch.h"
#include "support/win32/windows_support.h"

namespace quarn {
namespace {

using win32::kFileTimeOf1970;
using win32::modified_ms_from_file_time;

// One case: a label printed on failure, a file time in 100-nanosecond units, and the milliseconds
// expected.
struct StampCase {
    const char* name;
    std::uint64_t file_time;
    std::int64_t ms;
};

TEST(FileTime, MillisecondsSince1970RoundedTowardZero) {
    // For example, kFileTimeOf1970 - 15'000 gives -15'000 / 10'000, which truncates to -1, not -2.
    const StampCase cases[] = {
        {"1601-01-01 00:00", 0, -(kFileTimeOf1970 / 10'000)},
        {"1970-01-01 00:00:00.0005", kFileTimeOf1970 + 5'000, 0},
        {"1970-01-01 00:00", kFileTimeOf1970, 0},
        {"half a millisecond before 1970", kFileTimeOf1970 - 5'000, 0},
        {"1.5 ms before 1970 (D = -15000)", kFileTimeOf1970 - 15'000, -1},
        {"one unit before a whole millisecond", kFileTimeOf1970 + 19'999, 1},
        {"2023-11-14 22:13:20.123", kFileTimeOf1970 + 17'000'000'001'239'999, 1'700'000'000'123},
        {"beyond the largest signed file time", std::numeric_limits<std::uint64_t>::max(),
         (std::numeric_limits<std::int64_t>::max() - kFileTimeOf1970) / 10'000},
    };
    for (const StampCase& c : cases) {
        EXPECT_EQ(modified_ms_from_file_time(c.file_time), c.ms) << c.name;
    }
    // 0 gives -116'444'736'000'000'000 / 10'000 = -11'644'473'600'000, and the check shows the
    // function runs in constant expressions.
    static_assert(modified_ms_from_file_time(0) == -11'644'473'600'000);
}

// The same rule through a real file: its last-write time as Windows keeps it, read back by
// file_info. The times stay within what every disk format keeps (the Linux disks under Wine
// stop at 1901).
TEST(FileTime, StampsARealFilesLastWriteTime) {
    test::TempFolder tmp;
    const auto file = tmp.path() / "f";
    // Three bytes, so each stamp can also be seen to leave the size and kind alone.
    test::write_test_file(file, "abc");
    const StampCase cases[] = {
        {"1970-01-01 00:00:00.0005", kFileTimeOf1970 + 5'000, 0},
        {"1.5 ms before 1970", kFileTimeOf1970 - 15'000, -1},
        {"2023-11-14 22:13:20.123", kFileTimeOf1970 + 17'000'000'001'239'999, 1'700'000'000'123},
    };
    for (const StampCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test::set_file_time(file, c.file_time));
        auto info = file_info(file);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->modified_ms, c.ms);
        EXPECT_EQ(info->size, 3u);
        EXPECT_EQ(info->kind, FileKind::regular);
    }
}

}  // namespace
}  // namespace quarn
