/*
 * Checks the functions that work inside a folder of the launcher's own: the _in family, plus
 * remove_tree and write_file on paths there. A link at the final name or on a folder along the way
 * is never followed; it is replaced or removed as itself. OwnFolderTest snapshots the outside tree
 * in SetUp and compares it in TearDown, so every fixture test also checks that nothing outside
 * changed. Paths must be plain names below the root, though the root itself may be reached through
 * a link. FileHandle's move and close rules come last.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/own_folder.h"
#include "support/scratch.h"

namespace quarn {
namespace {

using test::read_test_file;
using test::snapshot_tree;
using test::TempFolder;
using test::write_test_file;

// A folder of the launcher's own (`own`) beside a folder that is not (`outside`), whose files
// and folders the links in `own` point at. Whatever a function does inside `own`, the outside
// tree must stay exactly as it was.
class OwnFolderTest : public ::testing::Test {
protected:
    // The outside tree holds a file, a folder and a subfolder, so links can point at either kind,
    // and own_ starts empty.
    void SetUp() override {
        write_test_file(outside_ / "file", "player's file");
        write_test_file(outside_ / "dir" / "name", "player's file in a folder");
        write_test_file(outside_ / "dir" / "sub" / "deep", "deeper");
        std::filesystem::create_directories(own_);
        before_ = snapshot_tree(outside_);
    }
    // TearDown runs after skipped and early-returning tests too, so those must also leave outside
    // unchanged.
    void TearDown() override { EXPECT_EQ(snapshot_tree(outside_), before_); }

    // Puts a link of the given shape at the path inside `own`.
    void place(const std::string& shape, const std::filesystem::path& at) {
        // The parents are created first, since the link may go into a subfolder that a previous
        // run removed.
        std::filesystem::create_directories(at.parent_path());
        if (shape == "symlink to a file") {
            std::filesystem::create_symlink(outside_ / "file", at);
        } else if (shape == "hard link to a file") {
            // A hard link shares the outside file's data, so writing through this name would
            // change outside/file and fail the snapshot check.
            std::filesystem::create_hard_link(outside_ / "file", at);
        } else if (shape == "symlink to a folder") {
            std::filesystem::create_directory_symlink(outside_ / "dir", at);
        } else if (shape == "dangling symlink") {
            std::filesystem::create_symlink(outside_ / "nothing", at);
        } else {
            // FAIL() returns only from place, not from the test, but it still marks the test
            // failed for a shape with no branch.
            FAIL() << shape;
        }
    }

    // Members are built in declaration order, so tmp_ must come first: own_ and outside_ are
    // computed from its path.
    TempFolder tmp_;
    std::filesystem::path own_ = tmp_.path() / "own";
    std::filesystem::path outside_ = tmp_.path() / "outside";
    // The snapshot of outside taken in SetUp, compared in TearDown and after each run below.
    std::vector<std::string> before_;
};

// One entry for each branch of place.
const char* const kLinkShapes[] = {"symlink to a file", "hard link to a file",
                                   "symlink to a folder", "dangling symlink"};

// Each of the seven operations runs on each of the four shapes, 28 runs in all. Writes and renames
// must leave a fresh regular file at the name, and removals must take the link away. No run may
// reach through a symlink or a shared hard link to the outside file.
TEST_F(OwnFolderTest, ALinkAtTheNameIsReplacedOrRemovedAsItselfNeverWrittenThrough) {
    write_test_file(tmp_.path() / "source", "new content");
    struct Operation {
        const char* name;
        std::function<Result<void, IoError>(const std::filesystem::path&)> run;
        const char* after;  // the content at the name afterwards, "<missing>" when gone
    };
    const Operation operations[] = {
        {"write_file_in", [&](const auto& at) { return write_file_in(own_, at, "new content"); },
         "new content"},
        {"write_file",
         [&](const auto& at) { return write_file(at, "new content", Durability::synced); },
         "new content"},
        {"copy_file_in replacing",
         [&](const auto& at) {
             return copy_file_in(tmp_.path() / "source", own_, at, Placement::replace);
         },
         "new content"},
        {"rename_in onto it",
         [&](const auto& at) {
             // rename_in needs its source inside own, so a staged file is written fresh for every
             // run.
             write_test_file(own_ / "staged", "new content");
             return rename_in(own_, own_ / "staged", at);
         },
         "new content"},
        {"remove_file_in", [&](const auto& at) { return remove_file_in(own_, at); }, "<missing>"},
        {"remove_tree_in", [&](const auto& at) { return remove_tree_in(own_, at); }, "<missing>"},
        {"remove_tree", [&](const auto& at) { return remove_tree(at); }, "<missing>"},
    };
    for (const char* shape : kLinkShapes) {
        for (const Operation& op : operations) {
            SCOPED_TRACE(std::string(op.name) + " on a " + shape);
            // own_/sub is cleared before each run so the last run's file or link does not stand at
            // the name.
            const auto at = own_ / "sub" / "name";
            std::filesystem::remove_all(own_ / "sub");
            place(shape, at);
            ASSERT_TRUE(op.run(at));
            EXPECT_EQ(read_test_file(at), op.after);
            // link_info_in does not follow links, so a symlink left at the name would show as link
            // here. A hard link would still read regular, which is why the outside snapshot is
            // compared as well.
            if (std::string(op.after) != "<missing>") {
                EXPECT_EQ(link_info_in(own_, at)->kind, FileKind::regular);
            }
            EXPECT_EQ(snapshot_tree(outside_), before_);
        }
    }
}

// link_info_in sees what stands at the name: symlinks report link, and a hard link reports
// regular. A createNew copy fails for every shape because something already stands there.
TEST_F(OwnFolderTest, ALinkAtTheNameIsReportedAsALinkAndNotReadOrCopiedOnto) {
    for (const char* shape : kLinkShapes) {
        SCOPED_TRACE(shape);
        const auto at = own_ / "name";
        // remove_all removes a symlink itself and not its target, so only the previous shape goes.
        std::filesystem::remove_all(at);
        place(shape, at);
        const auto info = link_info_in(own_, at);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->kind,
                  std::string(shape) == "hard link to a file" ? FileKind::regular : FileKind::link);
        // A hard link cannot be told from an own file by kind, so the read refusal is checked only
        // for the symlink shapes.
        if (std::string(shape) != "hard link to a file") {
            EXPECT_FALSE(read_file_in(own_, at)) << "a record reached through a link is not ours";
        }
        write_test_file(tmp_.path() / "source", "new");
        EXPECT_FALSE(copy_file_in(tmp_.path() / "source", own_, at, Placement::createNew))
            << "a new copy never goes where anything stands";
    }
}

// own/data is a symlink to outside/dir, so every path below it exists only when the link is
// followed. Lookups and removals answer notFound, and reads, writes, renames, copies and listings
// fail.
TEST_F(OwnFolderTest, ALinkWhereAFolderOnTheWayBelongsIsAFileOfItsOwn) {
    std::filesystem::create_directory_symlink(outside_ / "dir", own_ / "data");
    const auto through = own_ / "data" / "name";  // outside/dir/name, if the link were followed
    const auto deeper = own_ / "data" / "sub" / "deep";

    EXPECT_EQ(link_info_in(own_, through).error().kind, IoErrorClass::notFound);
    EXPECT_EQ(remove_file_in(own_, through).error().kind, IoErrorClass::notFound);
    EXPECT_EQ(remove_file_in(own_, deeper).error().kind, IoErrorClass::notFound);
    // remove_empty_folder_in fails here, while remove_tree_in on the next line counts an absent
    // path as done.
    EXPECT_FALSE(remove_empty_folder_in(own_, own_ / "data" / "sub"));
    EXPECT_TRUE(remove_tree_in(own_, own_ / "data" / "sub")) << "nothing there to remove";
    EXPECT_FALSE(read_file_in(own_, through));
    EXPECT_FALSE(write_file_in(own_, through, "x"));
    EXPECT_FALSE(rename_in(own_, through, own_ / "moved"));
    write_test_file(tmp_.path() / "source", "x");
    EXPECT_FALSE(copy_file_in(tmp_.path() / "source", own_, through, Placement::replace));
    EXPECT_FALSE(copy_file_in(tmp_.path() / "source", own_, deeper, Placement::createNew));
    EXPECT_FALSE(list_names_in(own_, own_ / "data")) << "a link is not listed through";
    EXPECT_EQ(list_names_in(own_, own_ / "data" / "sub").error().kind, IoErrorClass::notFound);
    EXPECT_EQ(snapshot_tree(outside_), before_);

    // Creating the folders replaces the link by a real, empty folder.
    ASSERT_TRUE(create_folders_in(own_, own_ / "data" / "sub"));
    // data is now a real folder, and the listing shows nothing of outside/dir's contents: the link
    // was removed, not its target copied.
    EXPECT_EQ(link_info_in(own_, own_ / "data")->kind, FileKind::folder);
    EXPECT_EQ(test::list_tree(own_), (std::vector<std::string>{"data/", "data/sub/"}));
    // With real folders in place, the path that failed above now writes into own.
    ASSERT_TRUE(write_file_in(own_, deeper, "mine"));
    EXPECT_EQ(read_test_file(deeper), "mine");
}

// A regular file where a folder should go stops creation with ENOTDIR and is left as it was.
TEST_F(OwnFolderTest, CreatingFoldersStopsAtAFileOnTheWay) {
    write_test_file(own_ / "data", "a file");
    auto r = create_folders_in(own_, own_ / "data" / "maps");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ENOTDIR);
    EXPECT_EQ(read_test_file(own_ / "data"), "a file");

    // The other _in functions refuse the root itself. create_folders_in accepts a path equal to
    // the root and creates the root too, together with its missing parent.
    ASSERT_TRUE(create_folders_in(tmp_.path() / "new" / "root", tmp_.path() / "new" / "root"))
        << "the root itself is created too";
    EXPECT_TRUE(std::filesystem::is_directory(tmp_.path() / "new" / "root"));
}

// A link in the root path is followed, so all work through alias lands in own, and list_names_in
// gives names relative to the root.
TEST_F(OwnFolderTest, TheRootIsTheFolderAsGivenWithItsLinksFollowed) {
    std::filesystem::create_directory_symlink(own_, tmp_.path() / "alias");
    const auto alias = tmp_.path() / "alias";
    ASSERT_TRUE(create_folders_in(alias, alias / "a" / "b"));
    ASSERT_TRUE(write_file_in(alias, alias / "a" / "b" / "f", "via the alias"));
    EXPECT_EQ(read_test_file(own_ / "a" / "b" / "f"), "via the alias");
    const auto listed = list_names_in(alias, alias);
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, std::vector<std::filesystem::path>{"a"});
    ASSERT_TRUE(remove_tree_in(alias, alias / "a"));
    EXPECT_EQ(test::list_tree(own_), std::vector<std::string>{});
}

// Every refused path fails with EINVAL in all three functions. f exists, so the refusal of own/./f
// comes from the "." alone and not from a missing file.
TEST_F(OwnFolderTest, RefusesAPathThatIsNotAPlainNameBelowTheRoot) {
    write_test_file(own_ / "f", "x");
    const std::filesystem::path refused[] = {
        own_,                              // the root itself names nothing inside it
        own_ / ".." / "outside" / "file",  // ".." climbs out
        own_ / "." / "f",                  // "." is no name
        outside_ / "file",                 // another folder entirely
        std::filesystem::path("relative") / "f",
    };
    for (const auto& p : refused) {
        EXPECT_EQ(remove_file_in(own_, p).error().code, EINVAL) << p;
        EXPECT_EQ(write_file_in(own_, p, "x").error().code, EINVAL) << p;
        EXPECT_EQ(link_info_in(own_, p).error().code, EINVAL) << p;
    }
    EXPECT_TRUE(link_info_in(own_ / "", own_ / "f")) << "a trailing separator on the root is fine";
}

// Removing the tree takes away the links in it, not what they point to. TearDown confirms that
// outside/dir and outside/file, shared through the hard link, are intact.
TEST_F(OwnFolderTest, RemovesATreeWithLinksInsideAndReportsWhatCannotGo) {
    write_test_file(own_ / "tree" / "a" / "file", "x");
    std::filesystem::create_directory_symlink(outside_ / "dir", own_ / "tree" / "a" / "to-dir");
    std::filesystem::create_symlink(outside_ / "file", own_ / "tree" / "to-file");
    std::filesystem::create_hard_link(outside_ / "file", own_ / "tree" / "hard");
    ASSERT_TRUE(remove_tree_in(own_, own_ / "tree"));
    EXPECT_FALSE(std::filesystem::exists(own_ / "tree"));
    EXPECT_TRUE(remove_tree_in(own_, own_ / "tree")) << "a path where nothing stands is fine";

    write_test_file(own_ / "busy" / "first", "1");
    // A tmpfs mounted inside busy cannot be removed, so remove_tree_in reports inUse. It does not
    // stop there: the plain files beside the mount point are gone and only the mount point folder
    // stays.
    auto mounted = test::ScopedMount::tmpfs(own_ / "busy" / "mounted", "size=64k");
    if (!mounted) GTEST_SKIP() << "mounting is not allowed here";
    write_test_file(own_ / "busy" / "mounted" / "inside", "i");
    write_test_file(own_ / "busy" / "last", "2");
    auto r = remove_tree_in(own_, own_ / "busy");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoErrorClass::inUse);
    EXPECT_EQ(test::list_tree(own_ / "busy"), std::vector<std::string>{"mounted/"})
        << "everything else went";
}

// Neither a copy with replace nor a write may replace a folder at the destination, and the listing
// shows only the folder and its child.
TEST_F(OwnFolderTest, AFailedCopyLeavesNothingBehindAndAFolderIsNotReplaced) {
    write_test_file(tmp_.path() / "source", "new");
    std::filesystem::create_directories(own_ / "taken" / "inside");
    auto r = copy_file_in(tmp_.path() / "source", own_, own_ / "taken", Placement::replace);
    ASSERT_FALSE(r);
    EXPECT_EQ(test::list_tree(own_), (std::vector<std::string>{"taken/", "taken/inside/"}))
        << "no fresh file is left beside it";
    EXPECT_FALSE(write_file_in(own_, own_ / "taken", "x")) << "a folder is refused";
    // A missing source fails the copy, and nothing is created at the destination.
    EXPECT_FALSE(copy_file_in(tmp_.path() / "missing", own_, own_ / "new", Placement::replace));
    EXPECT_FALSE(std::filesystem::exists(own_ / "new"));
}

// FileHandle owns one descriptor. Moving it leaves the source closed, closing the new owner
// succeeds, and closing again still reports success.
TEST(FileHandleTest, ClosingReportsOnceAndTheOwnerNeverClosesTwice) {
    TempFolder tmp;
    // The temporary folder is opened only to get a real descriptor, with O_CLOEXEC so no child
    // process inherits it.
    const int fd = ::open(tmp.path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    FileHandle handle(fd);
    FileHandle moved = std::move(handle);
    EXPECT_FALSE(handle.is_open());  // NOLINT(bugprone-use-after-move): what the move leaves
    ASSERT_TRUE(moved.close());
    EXPECT_FALSE(moved.is_open());
    EXPECT_TRUE(moved.close()) << "closing a closed handle is success";
    // F_GETFD fails on a descriptor that is not open. Nothing opens a file in between, so the
    // number cannot have been handed out again.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the descriptor is closed";
}

}  // namespace
}  // namespace quarn
