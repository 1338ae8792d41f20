/*
 * Checks the fresh names made for temporary files and the listing of one folder's names below a
 * root. Fresh names must keep one exact form and must not repeat. A listing must give only the
 * direct entries of a folder reached inside the root, and must refuse anything else.
 */
#include "platform/own_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "support/scratch.h"

namespace quarn {
namespace {

using test::TempFolder;
using test::write_test_file;

// Three process numbers are used: the smallest, an ordinary one and the largest, with 500 names
// each. The set grows only when a name is new, so 1500 entries means no name came twice, even for
// the same process.
TEST(FreshNameTest, NamesAreOfTheirOwnFormAndDoNotRepeat) {
    std::set<std::string> names;
    for (const std::uint64_t process : {0ull, 4242ull, ~0ull}) {
        for (int i = 0; i < 500; ++i) {
            const std::string name = fresh_name(process);
            EXPECT_TRUE(is_fresh_name(name)) << name;
            names.insert(name);
        }
    }
    EXPECT_EQ(names.size(), 1500u);
}

TEST(FreshNameTest, OnlyThatExactFormIsOne) {
    struct Case {
        const char* name;
        bool fresh;
    };
    // The accepted form, as these cases pin it, is the exact prefix followed by 16 lowercase
    // hexadecimal digits and nothing after.
    const Case cases[] = {
        {".quarn-new-0123456789abcdef", true},
        {".quarn-new-0000000000000000", true},
        {".quarn-new-ffffffffffffffff", true},
        {".quarn-new-abc", false},
        {".quarn-new-0123456789abcdef0", false},  // 17 digits
        {".quarn-new-0123456789abcde", false},    // 15
        {".quarn-new-0123456789ABCDEF", false},   // upper case
        {".quarn-new-0123456789abcdeg", false},
        {".quarn-new-0123456789abcde ", false},
        {".Quarn-New-0123456789abcdef", false},
        {"quarn-new-0123456789abcdef0", false},
        {"x.quarn-new-0123456789abcdef", false},
        {".quarn-new-0123456789abcdef.part", false},
        {".quarn-new-", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_fresh_name(c.name), c.fresh) << c.name;
}

// Sorting gives the listings a fixed order, since the order in which a folder yields its names is
// not relied on.
std::vector<std::string> sorted_names(const std::vector<std::filesystem::path>& names) {
    std::vector<std::string> out;
    for (const auto& n : names) out.push_back(path_utf8(n));
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ListNamesInTest, ListsTheRootAndAFolderBelowItByNameAlone) {
    TempFolder tmp;
    const auto root = tmp.path() / "own";
    write_test_file(root / "a", "x");
    write_test_file(root / "sub" / "b", "y");
    std::filesystem::create_directories(root / "sub" / "dir" / "deeper");

    // Only direct entries come back: "dir" appears in the listing of "sub", but "deeper" below it
    // does not.
    auto top = list_names_in(root, root);
    ASSERT_TRUE(top);
    EXPECT_EQ(sorted_names(*top), (std::vector<std::string>{"a", "sub"}));
    auto sub = list_names_in(root, root / "sub");
    ASSERT_TRUE(sub);
    EXPECT_EQ(sorted_names(*sub), (std::vector<std::string>{"b", "dir"}));

    EXPECT_EQ(list_names_in(root, root / "missing").error().kind, IoErrorClass::notFound);
    EXPECT_FALSE(list_names_in(root, root / "a")) << "a file is not a folder";
    // A folder above the root is refused, and so is a path through "..", even though that path
    // names the root itself.
    EXPECT_FALSE(list_names_in(root, tmp.path())) << "not inside the root";
    EXPECT_FALSE(list_names_in(root, root / ".." / "own"));
}

}  // namespace
}  // namespace quarn
