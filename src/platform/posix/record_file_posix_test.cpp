/*
 * Checks write_record_file and write_record_file_in. The bytes go first to a temporary name beside
 * the target, the target's name plus ".new" as record_temporary_path gives it, and are then put in
 * place. A symbolic or hard link at either name is replaced rather than written through, and a
 * failed write leaves the old target as it was. A full disk is reported as diskFull when a small
 * tmpfs can be mounted.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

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
    EXPECT_EQ(record_temporary_path(target), temporary);
    write_test_file(target, "old");

    ASSERT_TRUE(write_record_file(target, "new"));
    EXPECT_EQ(read_test_file(target), "new");
    // symlink_status does not follow a link, so even a dangling link left at the temporary name
    // would count here.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));

    // A temporary file left over by an earlier attempt is replaced, whatever it held.
    write_test_file(temporary, "a longer left-over from a save that failed half-way");
    // The left-over is longer than "newer", so a target holding nothing but "newer" shows that the
    // old bytes were not kept.
    ASSERT_TRUE(write_record_file(target, "newer"));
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
        // Each case plants its link at just one of the two names.
        const fs::path& at = c.where == Where::temporary ? temporary : target;
        if (c.symbolic) {
            fs::create_symlink(outside, at);
        } else {
            fs::create_hard_link(outside, at);
        }

        // The write succeeds by replacing the link; the file outside keeps "precious", and the
        // target ends up as a regular file with exactly one name.
        ASSERT_TRUE(write_record_file(target, "mine"));
        EXPECT_EQ(read_test_file(outside), "precious");
        EXPECT_EQ(read_test_file(target), "mine");
        EXPECT_EQ(fs::symlink_status(target).type(), fs::file_type::regular);
        EXPECT_EQ(fs::hard_link_count(target), 1u);
    }
}

// Inside a folder of the launcher's own, a link where a folder on the way belongs is a file of
// its own: the record is not written through it, and what it points to stays as it was.
TEST(RecordFileTest, InsideAFolderOfOursALinkOnTheWayIsNotFollowed) {
    TempFolder tmp;
    const fs::path own = tmp.path() / "own";
    const fs::path outside = tmp.path() / "outside";
    write_test_file(outside / "record.json", "precious");
    fs::create_directories(own);
    fs::create_directory_symlink(outside, own / "sub");

    // The first argument is the launcher's own folder; a symbolic link below it in the target's
    // path is not followed, and the write fails as notFound.
    const auto r = write_record_file_in(own, own / "sub" / "record.json", "mine");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoErrorClass::notFound);
    // Nothing was created in the folder the link pointed to, not even a temporary file.
    EXPECT_EQ(test::list_tree(outside), std::vector<std::string>{"record.json"});
    EXPECT_EQ(read_test_file(outside / "record.json"), "precious");

    fs::remove(own / "sub");
    fs::create_directory(own / "sub");
    // With a real folder at the same name, the write succeeds and leaves only the record itself.
    ASSERT_TRUE(write_record_file_in(own, own / "sub" / "record.json", "mine"));
    EXPECT_EQ(read_test_file(own / "sub" / "record.json"), "mine");
    EXPECT_EQ(test::list_tree(own / "sub"), std::vector<std::string>{"record.json"});
}

TEST(RecordFileTest, AFailureLeavesTheTargetAsItWas) {
    TempFolder tmp;
    const fs::path target = tmp.path() / "record.json";
    write_test_file(target, "old");

    // A folder at the temporary name is not removed to make room.
    const fs::path blocked = tmp.path() / "record.json.new";
    write_test_file(blocked / "inside", "kept");
    const auto refused = write_record_file(target, "new");
    ASSERT_FALSE(refused);
    // A folder already at the temporary name gives EEXIST and is left with its contents.
    EXPECT_EQ(refused.error().code, EEXIST);
    EXPECT_EQ(read_test_file(blocked / "inside"), "kept");

    // A rename that fails (a folder at the target) leaves the written temporary file.
    const fs::path folder_target = tmp.path() / "folder";
    write_test_file(folder_target / "inside", "kept");
    const fs::path temporary = tmp.path() / "folder.new";
    // The temporary file is written, but the rename onto a folder fails, so the written ".new"
    // file stays beside the target.
    ASSERT_FALSE(write_record_file(folder_target, "new"));
    EXPECT_EQ(read_test_file(temporary), "new");
    EXPECT_EQ(read_test_file(folder_target / "inside"), "kept");

    EXPECT_EQ(read_test_file(target), "old");
}

TEST(RecordFileTest, AFullDiskIsReportedAndTheOldFileStays) {
    TempFolder tmp;
    auto disk = ScopedMount::tmpfs(tmp.path() / "disk", "size=64k");
    // Mounting a tmpfs needs privileges that many test machines lack, so the test is skipped
    // there.
    if (!disk) GTEST_SKIP() << "mounting is not allowed here";
    const fs::path target = disk->path() / "record.json";
    write_test_file(target, "old");

    // 256 × 1024 = 262144 bytes, four times the 64k size of the disk, so the write cannot fit.
    const auto r = write_record_file(target, std::string(256 * 1024, 'x'));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoErrorClass::diskFull);
    EXPECT_EQ(read_test_file(target), "old");
}

}  // namespace
}  // namespace quarn
