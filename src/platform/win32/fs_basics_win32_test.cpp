/*
 * Tests the Windows bodies of the platform layer's file helpers against real files in a fresh
 * TempFolder per test: whether a program file is in use, what kind a path is, its canonical
 * spelling, the free space of its volume and the running program's own path. HeldFile stands in
 * for another program that keeps a file open with a chosen sharing mode, for as long as the object
 * lives.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/fs.h"
#include "platform/win32/wide.h"
#include "support/scratch.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::read_test_file;
using test::TempFolder;
using test::write_test_file;

// Holds a file open the way another program may: reading, with the given sharing.
class HeldFile {
public:
    // Opens for reading only; a failed open leaves INVALID_HANDLE_VALUE, which held() reports and
    // the destructor skips.
    HeldFile(const fs::path& path, DWORD share)
        : handle_(::CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~HeldFile() {
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    }
    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

TEST(InUseWindows, AFileHeldWithoutSharingWritesIsInUse) {
    TempFolder tmp;
    const auto game = tmp.path() / "Game.exe";
    write_test_file(game, "MZ");
    struct Case {
        const char* name;
        DWORD share;
        bool in_use;
    };
    // The probe counts the file as in use exactly when the holder leaves out FILE_SHARE_WRITE: the
    // first two cases lack it, the last two include it.
    const Case cases[] = {
        {"held by a running game (read sharing only)", FILE_SHARE_READ, true},
        {"held without any sharing", 0, true},
        {"held sharing reads and writes", FILE_SHARE_READ | FILE_SHARE_WRITE, false},
        {"held sharing everything", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each holder lives for one pass of the loop, so its handle is closed before the next case
        // opens another, and after the loop nobody holds the file.
        HeldFile held(game, c.share);
        ASSERT_TRUE(held.held());
        EXPECT_EQ(is_file_in_use(game), c.in_use);
    }
    EXPECT_FALSE(is_file_in_use(game)) << "nobody holds it now";
    EXPECT_EQ(read_test_file(game), "MZ") << "the probe never truncates";
    EXPECT_FALSE(is_file_in_use(tmp.path() / "missing.exe"));
    EXPECT_FALSE(fs::exists(tmp.path() / "missing.exe")) << "the probe never creates";
    EXPECT_FALSE(is_file_in_use(tmp.path())) << "a folder is no program";
}

TEST(InUseWindows, AReadOnlyFileIsNotInUse) {
    TempFolder tmp;
    const auto game = tmp.path() / "Game.exe";
    write_test_file(game, "MZ");
    ASSERT_TRUE(::SetFileAttributesW(game.c_str(), FILE_ATTRIBUTE_READONLY));
    // A read-only file refuses a write open with access denied rather than a sharing violation,
    // and the probe treats only the latter as in use.
    EXPECT_FALSE(is_file_in_use(game)) << "access denied (5) is not a sharing violation";
    ::SetFileAttributesW(game.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(FileInfoWindows, TellsFilesAndFoldersApart) {
    TempFolder tmp;
    write_test_file(tmp.path() / "file", "x");
    fs::create_directory(tmp.path() / "dir");
    EXPECT_EQ(file_info(tmp.path() / "file")->kind, FileKind::regular);
    EXPECT_EQ(file_info(tmp.path() / "dir")->kind, FileKind::folder);
    EXPECT_EQ(link_info(tmp.path() / "dir")->kind, FileKind::folder);
    EXPECT_EQ(file_info(tmp.path() / "missing").error().kind, IoErrorClass::notFound);
    EXPECT_EQ(file_info(tmp.path() / "nowhere" / "missing").error().kind, IoErrorClass::notFound);
    // A path that goes on below a regular file is reported as notFound, like a plainly missing
    // one.
    EXPECT_EQ(file_info(tmp.path() / "file" / "below").error().kind, IoErrorClass::notFound);
}

TEST(CanonicalPathWindows, IsTheFinalPathOfTheOpenedFolder) {
    TempFolder tmp;
    fs::create_directories(tmp.path() / "Games" / "Quarn");
    const fs::path real = *canonical_path(tmp.path() / "Games" / "Quarn");
    EXPECT_TRUE(is_absolute_path(real)) << win32::wide_to_utf8(real.native());
    EXPECT_FALSE(real.native().starts_with(L"\\\\?\\")) << "no verbatim prefix";
    // Another spelling of the same folder: other letter case, '/' and "..".
    std::wstring other = tmp.path().native() + L"/games/x/../QUARN/";
    fs::create_directories(tmp.path() / "Games" / "x");
    auto again = canonical_path(other);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(*again, real) << "letter case as stored, separators made one";
    EXPECT_EQ(real.filename(), L"Quarn");
    EXPECT_FALSE(canonical_path(tmp.path() / "nowhere"));
}

TEST(FreeSpaceWindows, IsTheSpaceOfThePathsVolumeForThisUser) {
    TempFolder tmp;
    fs::create_directories(tmp.path() / "a" / "b");
    const auto space = free_space_for_user(tmp.path() / "a" / "b");
    ASSERT_TRUE(space) << space.error().message;
    ULARGE_INTEGER expected{};
    ASSERT_TRUE(::GetDiskFreeSpaceExW(tmp.path().c_str(), &expected, nullptr, nullptr));
    EXPECT_GT(*space, 0u);
    // Another program may write in between: the two answers are near, not equal.
    const auto difference =
        *space > expected.QuadPart ? *space - expected.QuadPart : expected.QuadPart - *space;
    // The tolerance is 256 MiB, 268,435,456 bytes, for writes by other programs between the two
    // queries.
    EXPECT_LT(difference, 256u * 1024 * 1024);

    const auto missing = free_space_for_user(L"Q:\\no\\such\\drive");
    EXPECT_FALSE(missing) << "a drive that does not exist has no known space";
}

TEST(ProgramPathWindows, KnowsItsOwnProgramFile) {
    auto self = current_program_path();
    ASSERT_TRUE(self);
    EXPECT_TRUE(is_absolute_path(*self));
    EXPECT_EQ(self->filename(), L"platform_test.exe");
}

}  // namespace
}  // namespace quarn
