/*
 * Checks OwnFile, link_info and remove_tree against everything that can stand where a file of ours
 * belongs. kStandings lists each such thing, how to place it, the kind link_info must see and
 * whether it counts as a file of its own. Most tests place every entry side by side under ours and
 * run one call on each. FileOfOursTest builds and records the outside tree in its constructor.
 * Each test compares outside_now() with that record itself, since the fixture has no TearDown.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "platform/own_file.h"
#include "platform/own_folder.h"
#include "support/scratch.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::list_tree;
using test::read_test_file;
using test::ScopedMount;
using test::TempFolder;
using test::write_test_file;

// A folder "outside" with a file and a folder in it, which links inside "ours" point to, and
// whose content no call here may change.
class FileOfOursTest : public ::testing::Test {
protected:
    // Each test gets a fresh fixture object, so the outside tree and its record are rebuilt for
    // every test.
    FileOfOursTest() {
        write_test_file(outside / "file", "outside");
        write_test_file(outside / "folder" / "keep", "keep");
        fs::create_directories(ours);
        before = outside_now();
    }

    // Maps each path below outside to its content, with an empty string for folders, whose names
    // list_tree ends with a slash. Comparing two maps catches added, removed and changed entries
    // alike.
    std::map<std::string, std::string> outside_now() const {
        std::map<std::string, std::string> out;
        for (const std::string& rel : list_tree(outside))
            out[rel] = rel.ends_with('/') ? "" : read_test_file(outside / rel);
        return out;
    }

    TempFolder tmp;
    fs::path outside = tmp.path() / "outside";
    fs::path ours = tmp.path() / "ours";
    std::map<std::string, std::string> before;
};

// Each thing that can stand where a file of ours belongs, how link_info sees it, and whether
// it is a file of our own.
struct Standing {
    const char* name;
    std::function<void(const fs::path& at, const fs::path& outside)> place;
    // What link_info, which does not follow links, must report for the entry.
    FileKind kind;
    // Whether is_own_file must accept it: the hard link is regular by kind, yet it must be
    // refused.
    bool own;
};

// The names double as file names under ours, so all seven entries can stand side by side in one
// test.
const Standing kStandings[] = {
    {"a file", [](const fs::path& at, const fs::path&) { write_test_file(at, "ours"); },
     FileKind::regular, true},
    {"a link to a file outside",
     [](const fs::path& at, const fs::path& out) { fs::create_symlink(out / "file", at); },
     FileKind::link, false},
    {"a link to nothing",
     [](const fs::path& at, const fs::path& out) { fs::create_symlink(out / "none", at); },
     FileKind::link, false},
    {"a link to a folder outside",
     [](const fs::path& at, const fs::path& out) {
         fs::create_directory_symlink(out / "folder", at);
     },
     FileKind::link, false},
    {"a hard link to a file outside",
     [](const fs::path& at, const fs::path& out) { fs::create_hard_link(out / "file", at); },
     FileKind::regular, false},
    {"a folder holding a link to a folder outside",
     [](const fs::path& at, const fs::path& out) {
         // A real folder whose only content is a link to outside/folder, whose keep file must
         // survive any call on it.
         fs::create_directories(at);
         fs::create_directory_symlink(out / "folder", at / "link");
     },
     FileKind::folder, false},
    {"a named pipe", [](const fs::path& at, const fs::path&) { ::mkfifo(at.c_str(), 0600); },
     FileKind::other, false},
};

// A missing name must be an error classed notFound, not a success.
TEST_F(FileOfOursTest, SeesWhatStandsAtAPathWithoutFollowingIt) {
    for (const Standing& s : kStandings) {
        SCOPED_TRACE(s.name);
        const fs::path at = ours / s.name;
        s.place(at, outside);
        auto entry = link_info(at);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->kind, s.kind);
        EXPECT_EQ(entry->is_own_file(), s.own);
    }
    auto missing = link_info(ours / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, IoErrorClass::notFound);
}

// symlink_status does not follow, so a link left behind, dangling or not, still counts; exists on
// the plain path would follow it.
TEST_F(FileOfOursTest, ClearsWhateverStandsThereAndNothingItPointsTo) {
    for (const Standing& s : kStandings) {
        SCOPED_TRACE(s.name);
        const fs::path at = ours / s.name;
        s.place(at, outside);
        ASSERT_TRUE(remove_tree(at));
        EXPECT_FALSE(fs::exists(fs::symlink_status(at)));
        EXPECT_EQ(outside_now(), before);
    }
    EXPECT_TRUE(remove_tree(ours / "missing")) << "nothing there is nothing to clear";
}

// open_existing fails only on a real error. Anything not of its own, including a missing name and
// a named pipe, gives success with no file, in both access modes.
TEST_F(FileOfOursTest, OpensOnlyAFileOfItsOwn) {
    for (const Standing& s : kStandings) {
        SCOPED_TRACE(s.name);
        const fs::path at = ours / s.name;
        s.place(at, outside);
        for (auto access : {OwnFile::Access::read, OwnFile::Access::readAndAppend}) {
            auto opened = OwnFile::open_existing(at, access);
            // The message is streamed so a failure shows why the open failed.
            ASSERT_TRUE(opened) << opened.error().message;
            EXPECT_EQ(opened->has_value(), s.own);
        }
    }
    for (auto access : {OwnFile::Access::read, OwnFile::Access::readAndAppend}) {
        auto missing = OwnFile::open_existing(ours / "missing", access);
        ASSERT_TRUE(missing);
        EXPECT_FALSE(missing->has_value());
    }
    EXPECT_FALSE(fs::exists(ours / "missing")) << "opening never creates a file";

    // A file of its own is read from its start and written at its end.
    auto own = OwnFile::open_existing(ours / "a file", OwnFile::Access::readAndAppend);
    ASSERT_TRUE(own && *own);
    OwnFile& file = **own;
    char buffer[16];
    // readAndAppend reads from the start, the 4 bytes of ours, and writes at the end: 4 plus 9
    // bytes makes 13.
    EXPECT_EQ(file.read(buffer, sizeof buffer).value_or(0), 4u);
    EXPECT_EQ(std::string(buffer, 4), "ours");
    ASSERT_TRUE(file.write(" and more", 9));
    EXPECT_EQ(file.size().value_or(0), 13u);
    ASSERT_TRUE(file.close());
    EXPECT_EQ(read_test_file(ours / "a file"), "ours and more");
    EXPECT_EQ(outside_now(), before);
}

// Every standing entry makes create_new fail with EEXIST under both sharing modes, whether folder,
// pipe or link of any kind. Nothing outside is created or changed.
TEST_F(FileOfOursTest, CreatesOnlyAFileThatDidNotExist) {
    for (const Standing& s : kStandings) {
        const fs::path at = ours / s.name;
        s.place(at, outside);
        for (auto sharing : {OwnFile::Sharing::usual, OwnFile::Sharing::ownerOnly}) {
            SCOPED_TRACE(std::string(s.name) +
                         (sharing == OwnFile::Sharing::usual ? "" : ", for its owner alone"));
            auto created = OwnFile::create_new(at, sharing);
            ASSERT_FALSE(created);
            EXPECT_EQ(created.error().code, EEXIST);
        }
    }
    EXPECT_FALSE(fs::exists(outside / "none")) << "a link to nothing was not followed";
    EXPECT_EQ(outside_now(), before);

    auto created = OwnFile::create_new(ours / "new");
    ASSERT_TRUE(created);
    ASSERT_TRUE(created->write("fresh", 5));
    ASSERT_TRUE(created->close());
    EXPECT_EQ(read_test_file(ours / "new"), "fresh");
}

// A download that starts a file afresh removes whatever stands at its name, as itself, and
// creates the file anew there: what a link pointed to, or a hard link shared, keeps its content.
TEST_F(FileOfOursTest, ANewFileTakesThePlaceOfWhateverStoodThere) {
    // remove_tree clears each entry as itself, and create_new then starts a fresh file there.
    // Removing the hard link leaves outside/file with its content.
    for (const Standing& s : kStandings) {
        SCOPED_TRACE(s.name);
        const fs::path at = ours / s.name;
        s.place(at, outside);
        ASSERT_TRUE(remove_tree(at));
        auto created = OwnFile::create_new(at);
        ASSERT_TRUE(created) << created.error().message;
        ASSERT_TRUE(created->write("new", 3));
        ASSERT_TRUE(created->close());
        EXPECT_EQ(read_test_file(at), "new");
        auto own = OwnFile::open_existing(at, OwnFile::Access::readAndAppend);
        ASSERT_TRUE(own);
        EXPECT_TRUE(own->has_value()) << "a file of its own now";
        EXPECT_EQ(outside_now(), before);
    }
}

// On a full disk a write fails part-way; the file's size then tells what reached it.
TEST_F(FileOfOursTest, TellsHowMuchReachedTheFileWhenAWriteFails) {
    // A 1 MiB write onto a 64 KiB disk cannot complete. Afterwards size() must be below 1 MiB and
    // match the size std::filesystem reads from the disk.
    auto disk = ScopedMount::tmpfs(tmp.path() / "disk", "size=64k");
    if (!disk) GTEST_SKIP() << "mounting is not allowed here";
    auto file = OwnFile::create_new(disk->path() / "big");
    ASSERT_TRUE(file);
    const std::string bytes(1 << 20, 'b');
    auto written = file->write(bytes.data(), bytes.size());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, IoErrorClass::diskFull);
    const auto size = file->size();
    ASSERT_TRUE(size);
    EXPECT_LT(*size, bytes.size());
    EXPECT_EQ(*size, fs::file_size(disk->path() / "big"));
}

// The mode bits of a path itself, links not followed.
mode_t mode_of(const fs::path& path) {
    // lstat gives a link's own bits, and any failure returns 0. 07777 keeps the permission and
    // special bits.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Sets the process's file mode mask for the life of the object.
class ScopedUmask {
public:
    // The constructor stores what umask returns, the mask in force before, and the destructor
    // restores it.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

// Sharing::ownerOnly must give exactly 0600 under mask 022 and under 0377, which alone would cut
// 0600 to 0400, and make_executable must reach 0700. The files are named installer-18 and
// installer-255.
TEST(OwnFileTest, ANewFileForItsOwnerIsTheOwnersAloneAndBecomesExecutableOnlyWhenAsked) {
    TempFolder tmp;
    // A mask that takes the owner's own bits away must not decide the modes either.
    for (mode_t mask : {mode_t{022}, mode_t{0377}}) {
        ScopedUmask umask(mask);
        const auto path = tmp.path() / ("installer-" + std::to_string(mask));
        auto file = OwnFile::create_new(path, OwnFile::Sharing::ownerOnly);
        ASSERT_TRUE(file);
        EXPECT_EQ(mode_of(path), 0600u);
        ASSERT_TRUE(file->write("#!/bin/sh\n", 10));
        ASSERT_TRUE(file->make_executable());
        ASSERT_TRUE(file->close());
        EXPECT_EQ(mode_of(path), 0700u);
        EXPECT_EQ(read_test_file(path), "#!/bin/sh\n");
        EXPECT_FALSE(file->make_executable());
    }
}

// Masks 0 and 0277 must both give 0700, where 0277 alone would leave 0500. private-0 from the
// first pass serves below as a folder that already exists.
TEST(PrivateFolderTest, IsNewAndTheOwnersAlone) {
    TempFolder tmp;
    for (mode_t mask : {mode_t{0}, mode_t{0277}}) {
        ScopedUmask umask(mask);
        const auto folder = tmp.path() / ("private-" + std::to_string(mask));
        ASSERT_TRUE(create_private_folder(folder));
        EXPECT_EQ(mode_of(folder), 0700u);
        EXPECT_TRUE(fs::is_empty(folder));
    }

    const auto target = tmp.path() / "elsewhere";
    fs::create_directory(target);
    fs::permissions(target, fs::perms(0755));
    fs::create_symlink(target, tmp.path() / "link");
    write_test_file(tmp.path() / "file", "x");
    for (const char* name : {"private-0", "link", "file"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(create_private_folder(tmp.path() / name));
    }
    // Refusing the link must not change the mode of the folder it points to.
    EXPECT_EQ(mode_of(target), 0755u);
    EXPECT_EQ(create_private_folder(tmp.path() / "missing" / "below").error().kind,
              IoErrorClass::notFound);
}

}  // namespace
}  // namespace quarn
