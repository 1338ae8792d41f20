#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/record_file.h"
#include "support/scratch.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::read_test_file;
using test::ScopedMount;
using test::TempFolder;
using test::write_test_file;

TEST(RecordFileTest, PutsTheBytesInPlaceAndLeavesNoTemporaryFile) {
    TempFolder tmp;
    const fs::path target = tmp.path() / "record.json";
    const fs::path temporary = tmp.path() / "record.json.new";
    write_test_file(target, "old");

    ASSERT_TRUE(write_record_file(target, temporary, "new"));
    EXPECT_EQ(read_test_file(target), "new");
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));

    // A temporary file left over by an earlier attempt is replaced, whatever it held.
    write_test_file(temporary, "a longer left-over from a save that failed half-way");
    ASSERT_TRUE(write_record_file(target, temporary, "newer"));
    EXPECT_EQ(read_test_file(target), "newer");
}

TEST(RecordFileTest, NeverWritesThroughALinkAtEitherName) {
    enum class Where { temporary, target };
    struct Case {
        const char* name;
        Where where;
        bool symbolic;
    };
    const Case cases[] = {
        {"symbolic link at the temporary name", Where::temporary, true},
        {"hard link at the temporary name", Where::temporary, false},
        {"symbolic link at the target", Where::target, true},
        {"hard link at the target", Where::target, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        const fs::path outside = tmp.path() / "outside" / "precious";
        write_test_file(outside, "precious");
        const fs::path target = tmp.path() / "own" / "record.json";
        const fs::path temporary = tmp.path() / "own" / "record.json.new";
        fs::create_directories(target.parent_path());
        const fs::path& at = c.where == Where::temporary ? temporary : target;
        if (c.symbolic) {
            fs::create_symlink(outside, at);
        } else {
            fs::create_hard_link(outside, at);
        }

        ASSERT_TRUE(write_record_file(target, temporary, "mine"));
        EXPECT_EQ(read_test_file(outside), "precious");
        EXPECT_EQ(read_test_file(target), "mine");
        EXPECT_EQ(fs::symlink_status(target).type(), fs::file_type::regular);
        EXPECT_EQ(fs::hard_link_count(target), 1u);
    }
}

TEST(RecordFileTest, AFailureLeavesTheTargetAsItWas) {
    TempFolder tmp;
    const fs::path target = tmp.path() / "record.json";
    write_test_file(target, "old");

    // A folder at the temporary name is not removed to make room.
    const fs::path blocked = tmp.path() / "blocked.new";
    write_test_file(blocked / "inside", "kept");
    const auto refused = write_record_file(target, blocked, "new");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EEXIST);
    EXPECT_EQ(read_test_file(blocked / "inside"), "kept");

    // A rename that fails (a folder at the target) leaves the written temporary file.
    const fs::path folder_target = tmp.path() / "folder";
    write_test_file(folder_target / "inside", "kept");
    const fs::path temporary = tmp.path() / "folder.new";
    ASSERT_FALSE(write_record_file(folder_target, temporary, "new"));
    EXPECT_EQ(read_test_file(temporary), "new");
    EXPECT_EQ(read_test_file(folder_target / "inside"), "kept");

    EXPECT_EQ(read_test_file(target), "old");
}

TEST(RecordFileTest, AFullDiskIsReportedAndTheOldFileStays) {
    TempFolder tmp;
    auto disk = ScopedMount::tmpfs(tmp.path() / "disk", "size=64k");
    if (!disk) GTEST_SKIP() << "mounting is not allowed here";
    const fs::path target = disk->path() / "record.json";
    write_test_file(target, "old");

    const auto r =
        write_record_file(target, disk->path() / "record.json.new", std::string(256 * 1024, 'x'));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoErrorClass::diskFull);
    EXPECT_EQ(read_test_file(target), "old");
}

}  // namespace
}  // namespace quarn
