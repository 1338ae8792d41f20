/*
 * Checks the classification rules for reparse points as pure functions over attributes, reparse
 * tags and link counts. One shared table of kinds drives two tests: kind_from_attributes on its
 * own, and info_from with and without following links. Separate tables cover the choice in_the_way
 * makes for a rename target, and program_file_refusal's verdict, which combines the kind with the
 * number of names.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "platform/fs.h"
#include "platform/win32/errors.h"
#include "platform/win32/file_ops.h"
#include "platform/win32/handle.h"
#include "platform/win32/program_start.h"

// Wine makes no reparse points (FSCTL_SET_REPARSE_POINT is not offered and CreateSymbolicLinkW
// makes nothing), so the rules that tell them apart are tested here on the attributes and tags
// that Windows reports for each kind.

namespace quarn {
namespace {

// Short names for the attribute bits, so each table row fits on a line.
constexpr DWORD kReparse = FILE_ATTRIBUTE_REPARSE_POINT;
constexpr DWORD kFolder = FILE_ATTRIBUTE_DIRECTORY;
constexpr DWORD kReadOnly = FILE_ATTRIBUTE_READONLY;
constexpr DWORD kArchive = FILE_ATTRIBUTE_ARCHIVE;

// Reparse tags as Windows reports them.
constexpr DWORD kSymbolicLink = 0xA000000C;    // IO_REPARSE_TAG_SYMLINK
constexpr DWORD kJunction = 0xA0000003;        // IO_REPARSE_TAG_MOUNT_POINT
constexpr DWORD kLinuxLink = 0xA000001D;       // IO_REPARSE_TAG_LX_SYMLINK
constexpr DWORD kCloudFile = 0x9000001A;       // IO_REPARSE_TAG_CLOUD
constexpr DWORD kCloudFolder = 0x9000701A;     // IO_REPARSE_TAG_CLOUD_7
constexpr DWORD kOneDrive = 0x80000021;        // IO_REPARSE_TAG_ONEDRIVE
constexpr DWORD kDeduplicated = 0x80000013;    // IO_REPARSE_TAG_DEDUP
constexpr DWORD kCompressed = 0x80000017;      // IO_REPARSE_TAG_WOF
constexpr DWORD kStorageTier = 0xC0000004;     // IO_REPARSE_TAG_HSM
constexpr DWORD kAppExecution = 0x8000001B;    // IO_REPARSE_TAG_APPEXECLINK
// The third-party tags differ only in the surrogate bit, so they show that this bit alone, not a
// known tag, makes a link.
constexpr DWORD kOtherSurrogate = 0x20001234;  // a third party's tag with the surrogate bit
constexpr DWORD kOtherTag = 0x00001234;        // a third party's tag without it

// One directory entry as a handle reports it. The name only labels the case in SCOPED_TRACE.
struct Entry {
    const char* name;
    DWORD attributes;
    DWORD tag;
};

struct KindCase {
    Entry entry;
    FileKind kind;
};

// The table shows that a reparse tag changes the kind only for a name surrogate. An app-execution
// link is other, not a link. Any other tag leaves the kind the attributes give, so a cloud folder
// stays a folder and an offline cloud file stays regular.
const KindCase kKinds[] = {
    {{"plain file", kArchive, 0}, FileKind::regular},
    {{"read-only file", kArchive | kReadOnly, 0}, FileKind::regular},
    {{"folder", kFolder, 0}, FileKind::folder},
    {{"device", FILE_ATTRIBUTE_DEVICE, 0}, FileKind::other},
    {{"symbolic link to a file", kReparse | kArchive, kSymbolicLink}, FileKind::link},
    {{"symbolic link to a folder", kReparse | kFolder, kSymbolicLink}, FileKind::link},
    {{"junction", kReparse | kFolder, kJunction}, FileKind::link},
    {{"link made by Linux", kReparse, kLinuxLink}, FileKind::link},
    {{"another name surrogate", kReparse | kFolder, kOtherSurrogate}, FileKind::link},
    {{"app-execution link", kReparse | kArchive, kAppExecution}, FileKind::other},
    {{"cloud file not on this machine", kReparse | kArchive | FILE_ATTRIBUTE_OFFLINE, kCloudFile},
     FileKind::regular},
    {{"cloud folder", kReparse | kFolder, kCloudFolder}, FileKind::folder},
    {{"OneDrive folder", kReparse | kFolder | kReadOnly, kOneDrive}, FileKind::folder},
    {{"deduplicated file", kReparse | kArchive, kDeduplicated}, FileKind::regular},
    {{"compressed system file", kReparse | kArchive, kCompressed}, FileKind::regular},
    {{"file on another storage tier", kReparse, kStorageTier}, FileKind::regular},
    {{"third party's file", kReparse | kArchive, kOtherTag}, FileKind::regular},
};

TEST(ReparsePointsWindows, OnlyANameSurrogateIsALink) {
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(c.entry.name);
        EXPECT_EQ(win32::kind_from_attributes(c.entry.attributes, c.entry.tag), c.kind);
    }
}

// Each entry is given a single name and only the attributes and tag from its row, so the other
// fields of the information play no part.
TEST(ReparsePointsWindows, OpenedThroughALinkWhatItLeadsToCounts) {
    // What a handle says, opened as itself and opened with links followed: only a link differs,
    // and a followed one is what it leads to (the system would have followed it).
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(c.entry.name);
        win32::Information seen;
        seen.data.dwFileAttributes = c.entry.attributes;
        seen.data.nNumberOfLinks = 1;
        seen.reparse_tag = c.entry.tag;
        // Not followed, info_from must agree with kind_from_attributes for every row.
        EXPECT_EQ(win32::info_from(seen, false).kind, c.kind);
        const FileKind followed = win32::info_from(seen, true).kind;
        // A followed link takes its kind from its folder attribute alone. So a junction becomes a
        // folder, while the link made by Linux, which has no folder bit, becomes regular.
        if (c.kind == FileKind::link) {
            EXPECT_EQ(followed,
                      (c.entry.attributes & kFolder) != 0 ? FileKind::folder : FileKind::regular);
        } else {
            EXPECT_EQ(followed, c.kind);
        }
    }
}

// in_the_way splits a rename target three ways. Any link is a name to remove. A read-only entry
// without the folder bit is a file to replace. Everything else is a refusal, since the attributes
// alone cannot show that another program holds a file.
TEST(ReparsePointsWindows, ARenameRemovesALinkInTheWayAndReplacesAReadOnlyFile) {
    using win32::InTheWay;
    struct Case {
        Entry entry;
        InTheWay expected;
    };
    const Case cases[] = {
        {{"file that another program holds", kArchive, 0}, InTheWay::refusal},
        {{"read-only file", kArchive | kReadOnly, 0}, InTheWay::readOnlyFile},
        {{"read-only file and nothing else", kReadOnly, 0}, InTheWay::readOnlyFile},
        {{"folder", kFolder, 0}, InTheWay::refusal},
        {{"read-only folder", kFolder | kReadOnly, 0}, InTheWay::refusal},
        {{"symbolic link to a folder", kReparse | kFolder, kSymbolicLink}, InTheWay::name},
        {{"junction", kReparse | kFolder, kJunction}, InTheWay::name},
        {{"read-only symbolic link", kReparse | kReadOnly, kSymbolicLink}, InTheWay::name},
        {{"app-execution link", kReparse | kArchive, kAppExecution}, InTheWay::name},
        {{"cloud folder", kReparse | kFolder, kCloudFolder}, InTheWay::refusal},
        {{"read-only cloud file", kReparse | kReadOnly, kCloudFile}, InTheWay::readOnlyFile},
        {{"deduplicated file in use", kReparse | kArchive, kDeduplicated}, InTheWay::refusal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.name);
        EXPECT_EQ(win32::in_the_way(c.entry.attributes, c.entry.tag), c.expected);
    }
}

// The kind is decided before the names are counted. A link is refused as kStoppedOnLink, and a
// folder or other kind as ERROR_ACCESS_DENIED, whatever its count. Only a regular file reaches the
// check that its count is exactly 1. For example, a compressed program with one name is accepted,
// while a plain one with two names gets ERROR_TOO_MANY_LINKS.
TEST(ReparsePointsWindows, AProgramThatIsALinkOrHasASecondNameIsNotStarted) {
    struct Case {
        Entry entry;
        DWORD names;
        std::optional<DWORD> refusal;
    };
    const Case cases[] = {
        {{"program", kArchive, 0}, 1, std::nullopt},
        {{"read-only program", kArchive | kReadOnly, 0}, 1, std::nullopt},
        {{"compressed program", kReparse | kArchive, kCompressed}, 1, std::nullopt},
        {{"cloud program", kReparse | kArchive, kCloudFile}, 1, std::nullopt},
        {{"program with a second name", kArchive, 0}, 2, ERROR_TOO_MANY_LINKS},
        {{"symbolic link", kReparse | kArchive, kSymbolicLink}, 1, win32::kStoppedOnLink},
        {{"another name surrogate", kReparse, kOtherSurrogate}, 1, win32::kStoppedOnLink},
        {{"app-execution link", kReparse | kArchive, kAppExecution}, 1, ERROR_ACCESS_DENIED},
        {{"folder", kFolder, 0}, 1, ERROR_ACCESS_DENIED},
        {{"junction", kReparse | kFolder, kJunction}, 1, win32::kStoppedOnLink},
        {{"device", FILE_ATTRIBUTE_DEVICE, 0}, 1, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.name);
        EXPECT_EQ(win32::program_file_refusal(c.entry.attributes, c.entry.tag, c.names), c.refusal);
    }
}

}  // namespace
}  // namespace quarn
