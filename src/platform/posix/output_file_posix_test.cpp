/*
 * Checks OutputFile and create_private_folder. create empties a file and open_to_append extends
 * only an existing file of its own. create_new and create_private_folder refuse anything already
 * at the name. New files and folders get owner-only modes whatever the umask. No call may write
 * through a symlink or a hard link to a file elsewhere, and a full disk must show as diskFull.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/fs.h"
#include "support/scratch.h"

namespace quarn {
namespace {

using test::read_test_file;
using test::ScopedMount;
using test::TempFolder;
using test::write_test_file;

// create empties a file that already held content, and open_to_append then writes after the
// existing bytes, giving abcdef.
TEST(OutputFileTest, CreateEmptiesAndAppendContinuesAtTheEnd) {
    TempFolder tmp;
    const auto file = tmp.path() / "a.part";
    write_test_file(file, "old content");

    auto created = OutputFile::create(file);
    ASSERT_TRUE(created);
    ASSERT_TRUE(created->write("abc", 3));
    ASSERT_TRUE(created->close());
    EXPECT_EQ(read_test_file(file), "abc");

    auto appended = OutputFile::open_to_append(file);
    ASSERT_TRUE(appended);
    ASSERT_TRUE(appended->write("def", 3));
    ASSERT_TRUE(appended->close());
    EXPECT_EQ(read_test_file(file), "abcdef");
}

// Appending to a missing name fails as notFound without creating it, and a folder is refused.
TEST(OutputFileTest, AppendNeverCreatesAFileOrOpensAFolder) {
    TempFolder tmp;
    auto missing = OutputFile::open_to_append(tmp.path() / "missing.part");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, IoErrorClass::notFound);
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "missing.part"));
    EXPECT_FALSE(OutputFile::open_to_append(tmp.path()));
}

// The mode bits of a path itself, links not followed.
mode_t mode_of(const std::filesystem::path& path) {
    // lstat gives a link's own bits. Any failure returns 0, which no expected mode equals.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    // 07777 keeps the permission bits plus setuid, setgid and sticky, and drops the file type.
    return st.st_mode & 07777;
}

// Sets the process's file mode mask for the life of the object.
class ScopedUmask {
public:
    // umask installs the new mask and returns the old one, which the destructor puts back.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

// The modes must be set outright: under mask 0377 a mode of 0600 given only at creation comes out
// as 0400, and owner execute would be masked away too. std::to_string prints the masks in decimal,
// 18 and 255, so each pass has its own name for create_new.
TEST(OutputFileTest, ANewFileIsTheOwnersAloneAndBecomesExecutableOnlyWhenAsked) {
    TempFolder tmp;
    // A mask that takes the owner's own bits away must not decide the modes either.
    for (mode_t mask : {mode_t{022}, mode_t{0377}}) {
        ScopedUmask umask(mask);
        const auto path = tmp.path() / ("installer-" + std::to_string(mask));
        auto file = OutputFile::create_new(path);
        ASSERT_TRUE(file);
        EXPECT_EQ(mode_of(path), 0600u);
        ASSERT_TRUE(file->write("#!/bin/sh\n", 10));
        ASSERT_TRUE(file->make_executable());
        ASSERT_TRUE(file->close());
        EXPECT_EQ(mode_of(path), 0700u);
        EXPECT_EQ(read_test_file(path), "#!/bin/sh\n");
        // After close the file can no longer change its mode, so make_executable fails.
        EXPECT_FALSE(file->make_executable());
    }
}

// create_new fails for a file, a folder, a link and a dangling link, and what they point to stays
// as it was.
TEST(OutputFileTest, ANewFileRefusesWhateverStandsAtItsNameAndNeverFollowsALink) {
    TempFolder tmp;
    const auto target = tmp.path() / "elsewhere";
    write_test_file(target, "not ours");
    write_test_file(tmp.path() / "file", "old");
    std::filesystem::create_directory(tmp.path() / "folder");
    std::filesystem::create_symlink(target, tmp.path() / "link");
    std::filesystem::create_symlink(tmp.path() / "nowhere", tmp.path() / "dangling");

    for (const char* name : {"file", "folder", "link", "dangling"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(OutputFile::create_new(tmp.path() / name));
    }
    EXPECT_EQ(read_test_file(target), "not ours");
    EXPECT_EQ(read_test_file(tmp.path() / "file"), "old");
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "nowhere"));
}

// Under masks 0 and 0277 the folder must be exactly 0700, where 0277 alone would leave 0500. The
// names come out as private-0 and private-191; the first is reused below as a folder that already
// exists.
TEST(PrivateFolderTest, IsNewAndTheOwnersAlone) {
    TempFolder tmp;
    for (mode_t mask : {mode_t{0}, mode_t{0277}}) {
        ScopedUmask umask(mask);
        const auto folder = tmp.path() / ("private-" + std::to_string(mask));
        ASSERT_TRUE(create_private_folder(folder));
        EXPECT_EQ(mode_of(folder), 0700u);
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    }

    const auto target = tmp.path() / "elsewhere";
    std::filesystem::create_directory(target);
    // elsewhere is set to 0755 so that a mode change made through the link would show.
    std::filesystem::permissions(target, std::filesystem::perms(0755));
    std::filesystem::create_symlink(target, tmp.path() / "link");
    write_test_file(tmp.path() / "file", "x");
    for (const char* name : {"private-0", "link", "file"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(create_private_folder(tmp.path() / name));
    }
    EXPECT_EQ(mode_of(target), 0755u);
    // A missing parent is not created, so the call fails with notFound.
    EXPECT_EQ(create_private_folder(tmp.path() / "missing" / "below").error().kind,
              IoErrorClass::notFound);
}

// open_to_append must refuse a symlink or a hard link at part. create must put a file of its own
// there instead of writing into elsewhere, after which the name opens for append.
TEST(OutputFileTest, NeverWritesThroughALink) {
    TempFolder tmp;
    write_test_file(tmp.path() / "elsewhere", "someone's");
    const auto before = test::snapshot_tree(tmp.path() / "elsewhere");
    const auto part = tmp.path() / "a.part";
    for (const bool hard : {false, true}) {
        // remove takes away the previous pass's link, not its target.
        std::filesystem::remove(part);
        if (hard) {
            std::filesystem::create_hard_link(tmp.path() / "elsewhere", part);
        } else {
            std::filesystem::create_symlink(tmp.path() / "elsewhere", part);
        }
        EXPECT_FALSE(OutputFile::open_to_append(part)) << hard;
        auto created = OutputFile::create(part);
        ASSERT_TRUE(created) << hard;
        ASSERT_TRUE(created->write("new", 3));
        ASSERT_TRUE(created->close());
        EXPECT_EQ(read_test_file(part), "new");
        EXPECT_EQ(test::snapshot_tree(tmp.path() / "elsewhere"), before) << hard;
        EXPECT_TRUE(OutputFile::open_to_append(part)) << "a file of its own is fine";
    }
    std::filesystem::remove(part);
    std::filesystem::create_directory(part);
    EXPECT_FALSE(OutputFile::create(part)) << "a folder is not replaced";
}

// Eight 16 KiB pieces make 128 KiB, twice the 64 KiB disk, so a write must fail within the loop.
// The loop stops at the first failed result, which is checked for diskFull.
TEST(OutputFileTest, AFullDiskIsReportedAsDiskFull) {
    TempFolder tmp;
    auto disk = ScopedMount::tmpfs(tmp.path() / "disk", "size=64k");
    if (!disk) GTEST_SKIP() << "mounting is not allowed here";
    auto file = OutputFile::create(disk->path() / "big.part");
    ASSERT_TRUE(file);
    const std::string piece(16 * 1024, 'x');
    Result<void, IoError> written;
    for (int i = 0; i < 8 && written; ++i) written = file->write(piece.data(), piece.size());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, IoErrorClass::diskFull);
}

}  // namespace
}  // namespace quarn
