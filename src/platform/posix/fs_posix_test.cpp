/*
 * Checks the POSIX side of the platform file layer. It covers how system error numbers sort into
 * IoErrorClass, the path helpers, and how file_info, link_info and canonical_path treat files,
 * folders and links. It also covers the in-use probe, and reading, copying and writing on full,
 * read-only and bind-mounted disks. Each test works in a TempFolder of its own. Cases that need a
 * tmpfs or a bind mount build it with ScopedMount and are skipped where the process may not mount.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/fs.h"
#include "platform/own_file.h"
#include "platform/own_folder.h"
#include "support/scratch.h"

namespace quarn {
namespace {

using test::ScopedMount;
using test::TempFolder;
using test::write_test_file;

// One row of the error table: a raw error number and the class io_error_from must give it.
struct ClassCase {
    int code;
    IoErrorClass kind;
};

// Each number is tried under both the generic and the system category, so the class must come from
// the value alone. EACCES and EPERM count as inUse, while EROFS and EISDIR fall through to other.
// AReadOnlyDiskRefusesEveryChange relies on EROFS landing in other.
TEST(FsPosixTest, SortsSystemErrorsIntoTheStoresClasses) {
    const ClassCase cases[] = {
        {ENOSPC, IoErrorClass::diskFull}, {EDQUOT, IoErrorClass::diskFull},
        {ETXTBSY, IoErrorClass::inUse},   {EBUSY, IoErrorClass::inUse},
        {EACCES, IoErrorClass::inUse},    {EPERM, IoErrorClass::inUse},
        {ENOENT, IoErrorClass::notFound}, {ENOTDIR, IoErrorClass::notFound},
        {EROFS, IoErrorClass::other},     {EISDIR, IoErrorClass::other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(io_error_from(std::error_code(c.code, std::generic_category())).kind, c.kind)
            << c.code;
        EXPECT_EQ(io_error_from(std::error_code(c.code, std::system_category())).kind, c.kind)
            << c.code;
    }
    // Besides the class, the result keeps the raw number, and its message pairs the system's
    // description with that number in parentheses.
    const IoError e = io_error_from(std::error_code(ENOSPC, std::generic_category()));
    EXPECT_EQ(e.code, ENOSPC);
    EXPECT_EQ(e.message, "No space left on device (os error 28)");
}

// Only a leading slash makes a path absolute, so a dot-relative path and the empty string both
// count as relative.
TEST(FsPosixTest, AbsolutePathsStartAtTheRoot) {
    EXPECT_TRUE(is_absolute_path("/games"));
    EXPECT_TRUE(is_absolute_path("/"));
    EXPECT_FALSE(is_absolute_path("games"));
    EXPECT_FALSE(is_absolute_path("./games"));
    EXPECT_FALSE(is_absolute_path(""));
}

// The name is split into two literals because b and e are hex digits: written as one literal, the
// escape before "ber" would swallow them. The bytes must survive utf8_path and path_utf8
// unchanged.
TEST(FsPosixTest, Utf8PathsRoundTripUnchanged) {
    const std::string name =
        "Spiele/\xc3\x9c"
        "ber/\xe2\x82\xac.pak";
    EXPECT_EQ(path_utf8(utf8_path(name)), name);
}

// file_info reports the modification time in whole milliseconds, cut toward zero rather than
// floored, and times before the epoch must work too.
TEST(FsPosixTest, StampsTheLastWriteTimeInMillisecondsRoundedTowardZero) {
    TempFolder tmp;
    // tmpfs keeps the full range of times, where some disk formats stop at 1901.
    auto disk = ScopedMount::tmpfs(tmp.path() / "disk", "size=64k");
    // ScopedMount::tmpfs gives an empty result where the process may not mount, and the test is
    // then skipped rather than failed.
    if (!disk) GTEST_SKIP() << "mounting is not allowed here";
    const auto file = disk->path() / "f";
    write_test_file(file, "abc");
    // Seconds and nanoseconds as handed to set_modified_time, with the millisecond value file_info
    // must report.
    struct Case {
        long long sec;
        long nsec;
        std::int64_t ms;
    };
    // Traces: 0 s plus 500000 ns is 0.5 ms, cut to 0. -1 s plus 999500000 ns is -0.5 ms, also cut
    // to 0, where flooring would give -1. -1 s plus 998500000 ns is -1.5 ms, cut to -1. 123999999
    // ns is 123.999999 ms, so only 123 ms is added.
    const Case cases[] = {
        {0, 500'000, 0},        // 1970-01-01 00:00:00.0005
        {-1, 999'500'000, 0},   // half a millisecond before 1970
        {-1, 998'500'000, -1},  // 1.5 ms before 1970
        {1'700'000'000, 123'999'999, 1'700'000'000'123},
        {-11'644'473'600, 0, -11'644'473'600'000},  // 1601-01-01, where Windows file times begin
    };
    for (const auto& c : cases) {
        test::set_modified_time(file, c.sec, c.nsec);
        auto info = file_info(file);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->modified_ms, c.ms) << c.sec << "." << c.nsec;
        // Setting the time changes nothing else: the size stays at the three bytes of abc and the
        // kind stays regular.
        EXPECT_EQ(info->size, 3u);
        EXPECT_EQ(info->kind, FileKind::regular);
    }
}

// file_info follows links and link_info does not, so one link reads as a folder through the first
// and as a link through the second. A dangling link is visible only to link_info.
TEST(FsPosixTest, TellsFilesFoldersAndLinksApart) {
    TempFolder tmp;
    write_test_file(tmp.path() / "file", "x");
    std::filesystem::create_directory(tmp.path() / "dir");
    std::filesystem::create_symlink(tmp.path() / "dir", tmp.path() / "link-to-dir");
    std::filesystem::create_symlink(tmp.path() / "nowhere", tmp.path() / "dangling");

    EXPECT_EQ(file_info(tmp.path() / "file")->kind, FileKind::regular);
    EXPECT_EQ(file_info(tmp.path() / "dir")->kind, FileKind::folder);
    EXPECT_EQ(file_info(tmp.path() / "link-to-dir")->kind, FileKind::folder);
    EXPECT_EQ(link_info(tmp.path() / "link-to-dir")->kind, FileKind::link);
    EXPECT_EQ(link_info(tmp.path() / "dangling")->kind, FileKind::link);
    EXPECT_EQ(file_info(tmp.path() / "dangling").error().kind, IoErrorClass::notFound);
    // A name below a regular file fails with ENOTDIR, which sorts into notFound like a plain
    // missing path.
    EXPECT_EQ(file_info(tmp.path() / "file" / "below").error().kind, IoErrorClass::notFound);

    // The path must resolve to tmp/file once every link and ".." is resolved. The expected value
    // is built from the canonical form of tmp, because the temporary folder itself may lie behind
    // a link.
    auto canon = canonical_path(tmp.path() / "link-to-dir" / ".." / "file");
    ASSERT_TRUE(canon);
    EXPECT_EQ(*canon, canonical_path(tmp.path())->append("file"));
    EXPECT_FALSE(canonical_path(tmp.path() / "nowhere"));
}

// is_file_in_use must report true for the program being run and false for a plain file, a missing
// name and a named pipe. The probe must not truncate, create or hang on any of them.
TEST(FsPosixTest, ARunningProgramIsInUseAndOtherFilesAreNot) {
    TempFolder tmp;
    auto program = test::RunningProgram::start(tmp.path() / "game" / "Game.exe");
    ASSERT_TRUE(program);
    EXPECT_TRUE(is_file_in_use(tmp.path() / "game" / "Game.exe"));

    write_test_file(tmp.path() / "plain.exe", "MZ");
    EXPECT_FALSE(is_file_in_use(tmp.path() / "plain.exe"));
    EXPECT_EQ(test::read_test_file(tmp.path() / "plain.exe"), "MZ") << "the probe never truncates";
    EXPECT_FALSE(is_file_in_use(tmp.path() / "missing.exe"));
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "missing.exe")) << "the probe never creates";
    // Opening a named pipe blocks until its other end is opened, so a probe that simply opened it
    // would hang here.
    ASSERT_EQ(::mkfifo((tmp.path() / "pipe.exe").c_str(), 0600), 0);
    EXPECT_FALSE(is_file_in_use(tmp.path() / "pipe.exe")) << "and a named pipe does not block it";

    // Opening the running program's file to append fails with ETXTBSY, which the table above sorts
    // into inUse.
    auto write =
        OwnFile::open_existing(tmp.path() / "game" / "Game.exe", OwnFile::Access::readAndAppend);
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().kind, IoErrorClass::inUse);
    EXPECT_EQ(write.error().code, ETXTBSY);
}

// Opening a named pipe for reading blocks until a writer appears. So every reader must refuse it,
// as it refuses a folder, rather than wait on it.
TEST(FsPosixTest, ReadersRefuseWhatIsNotARegularFileWithoutBlocking) {
    TempFolder tmp;
    std::filesystem::create_directory(tmp.path() / "dir");
    ASSERT_EQ(::mkfifo((tmp.path() / "pipe").c_str(), 0600), 0);
    EXPECT_FALSE(read_file(tmp.path() / "dir"));
    EXPECT_FALSE(read_file(tmp.path() / "pipe"));
    EXPECT_FALSE(InputFile::open(tmp.path() / "pipe"));
    // The failed copy from the pipe must leave no file at the destination.
    EXPECT_FALSE(
        copy_file_in(tmp.path() / "pipe", tmp.path(), tmp.path() / "copy", Placement::createNew));
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "copy"));
    EXPECT_FALSE(remove_file(tmp.path() / "dir")) << "a folder is not a file";
    EXPECT_TRUE(std::filesystem::exists(tmp.path() / "dir"));
}

TEST(FsPosixTest, CopiesAndReadsBackLargerThanOneBuffer) {
    TempFolder tmp;
    // The content is 3 MiB plus 17 bytes, so its size is no multiple of a power-of-two buffer. The
    // pattern i*131 % 251 repeats every 251 bytes, so a chunk repeated or misplaced changes the
    // content.
    std::string content(3 * (1 << 20) + 17, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
    ASSERT_TRUE(write_file(tmp.path() / "a", content));
    write_test_file(tmp.path() / "b", "longer old content that must go");
    // Placement::replace overwrites b, which held other text; the read back must equal the new
    // content exactly.
    ASSERT_TRUE(copy_file_in(tmp.path() / "a", tmp.path(), tmp.path() / "b", Placement::replace));
    auto back = read_file(tmp.path() / "b");
    ASSERT_TRUE(back);
    // EXPECT_TRUE on the comparison keeps a failure from printing megabytes of both strings.
    EXPECT_TRUE(*back == content);

    auto in = InputFile::open(tmp.path() / "a");
    ASSERT_TRUE(in);
    std::string pieces;
    // With full reads, 31 chunks of 100000 bytes cover 3100000 bytes and one of 45745 bytes
    // finishes the 3145745. The next read returns 0, which ends the loop.
    char buf[100000];
    for (;;) {
        auto n = in->read(buf, sizeof buf);
        ASSERT_TRUE(n);
        if (*n == 0) break;
        pieces.append(buf, *n);
    }
    EXPECT_TRUE(pieces == content);
}

// The tmpfs is 256 KiB, which free_space_for_user reports exactly while it is empty. The 64 KiB
// file then leaves 192 KiB.
TEST(FsPosixTest, AFullDiskIsReportedAsDiskFull) {
    TempFolder tmp;
    auto disk = ScopedMount::tmpfs(tmp.path() / "disk", "size=256k");
    if (!disk) GTEST_SKIP() << "mounting is not allowed here";
    auto before = free_space_for_user(disk->path());
    ASSERT_TRUE(before);
    EXPECT_EQ(*before, 256u * 1024u);

    ASSERT_TRUE(write_file(disk->path() / "quarter", std::string(64 * 1024, 'q')));
    EXPECT_EQ(*free_space_for_user(disk->path()), 192u * 1024u);

    // The 512 KiB source is written outside the small disk, so only the copy runs out of room.
    // Both copy_file_in and write_file must then report diskFull.
    write_test_file(tmp.path() / "big", std::string(512 * 1024, 'b'));
    auto copy =
        copy_file_in(tmp.path() / "big", disk->path(), disk->path() / "big", Placement::createNew);
    ASSERT_FALSE(copy);
    EXPECT_EQ(copy.error().kind, IoErrorClass::diskFull);
    EXPECT_FALSE(std::filesystem::exists(disk->path() / "big")) << "a failed copy goes again";
    auto write = write_file(disk->path() / "big2", std::string(512 * 1024, 'b'));
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().kind, IoErrorClass::diskFull);
}

// All six calls run while the braced list is built, left to right, before any result is checked.
// Each must fail with EROFS in class other, and the file written before the disk became read-only
// keeps its content.
TEST(FsPosixTest, AReadOnlyDiskRefusesEveryChange) {
    TempFolder tmp;
    auto disk = ScopedMount::tmpfs(tmp.path() / "disk", "size=64k");
    if (!disk) GTEST_SKIP() << "mounting is not allowed here";
    write_test_file(disk->path() / "sub" / "file", "x");
    ASSERT_TRUE(disk->make_read_only());

    for (auto r :
         {create_folders(disk->path() / "new" / "deeper"),
          remove_file(disk->path() / "sub" / "file"), remove_empty_folder(disk->path() / "sub"),
          remove_tree(disk->path() / "sub"), write_file(disk->path() / "w", "w"),
          rename_file(disk->path() / "sub" / "file", disk->path() / "moved")}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, EROFS);
        EXPECT_EQ(r.error().kind, IoErrorClass::other);
    }
    EXPECT_EQ(test::read_test_file(disk->path() / "sub" / "file"), "x");
}

// Binding other onto held makes held a mount point. Removing it or renaming onto it then fails,
// and the error sorts into inUse.
TEST(FsPosixTest, AMountedFileCannotBeRemovedOrReplaced) {
    TempFolder tmp;
    write_test_file(tmp.path() / "held", "held");
    write_test_file(tmp.path() / "other", "other");
    write_test_file(tmp.path() / "new", "new");
    auto held = ScopedMount::bind(tmp.path() / "other", tmp.path() / "held");
    if (!held) GTEST_SKIP() << "mounting is not allowed here";
    auto rm = remove_file(tmp.path() / "held");
    ASSERT_FALSE(rm);
    EXPECT_EQ(rm.error().kind, IoErrorClass::inUse);
    auto mv = rename_file(tmp.path() / "new", tmp.path() / "held");
    ASSERT_FALSE(mv);
    EXPECT_EQ(mv.error().kind, IoErrorClass::inUse);
}

// The expected name is that of the test binary itself, so this holds only when run from
// platform_test.
TEST(FsPosixTest, KnowsItsOwnProgramFile) {
    auto self = current_program_path();
    ASSERT_TRUE(self);
    EXPECT_TRUE(is_absolute_path(*self));
    EXPECT_EQ(self->filename(), "platform_test");
}

}  // namespace
}  // namespace quarn
