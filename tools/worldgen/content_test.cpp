/*
 * Checks that content bytes depend only on path, variant and offset, that ranges and pieces agree
 * with the whole file, that write_build lays out the program and files and refuses a folder
 * already in use, and how diff_builds classifies paths. The Folder fixture gives each test its own
 * fresh temporary folder and removes it afterwards.
 */
#include "content.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

namespace quarn::world {
namespace {

namespace fs = std::filesystem;

// Reads the file as binary. A missing file gives an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Folder : public testing::Test {
protected:
    void SetUp() override {
        // The random suffix keeps separate runs from sharing one folder.
        root_ = fs::temp_directory_path() /
                ("quarn-worldgen-" + std::to_string(std::random_device{}()));
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST(Content, IsAFunctionOfPathAndVariant) {
    // 4099 is not a multiple of 8, so only part of the last word is used.
    const BuildFile file{"data/world.pak", 4099, 0};
    const std::string bytes = file_content(file);
    ASSERT_EQ(bytes.size(), 4099u);
    EXPECT_EQ(file_content(file), bytes);
    const std::string other_variant = file_content({"data/world.pak", 4099, 1});
    const std::string other_path = file_content({"data/world.pal", 4099, 0});
    EXPECT_NE(other_variant, bytes);
    EXPECT_NE(other_path, bytes);
    // A longer file of the same path and variant starts with the same bytes.
    EXPECT_EQ(file_content({"data/world.pak", 5000, 0}).substr(0, 4099), bytes);
}

TEST(Content, AnyRangeIsTheSliceOfTheWholeFile) {
    const BuildFile file{"a.bin", 100, 3};
    const std::string whole = file_content(file);
    // Offsets 7, 8 and 9 straddle a word boundary, and offset 63 with size 37 ends exactly at byte
    // 100, the end of the file.
    for (std::uint64_t offset : {0, 1, 7, 8, 9, 63}) {
        for (std::size_t size : {1, 7, 8, 15, 37}) {
            std::string part(size, '\0');
            fill_content(file, offset, part);
            EXPECT_EQ(part, whole.substr(offset, size)) << offset << " " << size;
        }
    }
}

TEST_F(Folder, WritesALargeFileInPiecesAsTheWholeOne) {
    // (3 << 20) + 5 bytes are three full 1 MiB buffers and a last piece of 5 bytes.
    const BuildFile file{"big.pak", (3u << 20) + 5, 2};
    ASSERT_TRUE(write_content_file(file, root_ / "sub" / "big.pak"));
    EXPECT_EQ(slurp(root_ / "sub" / "big.pak"), file_content(file));
}

TEST_F(Folder, WritesTheProgramAndEveryFileOfABuild) {
    const fs::path program = root_ / "program";
    std::ofstream(program) << "ELF program";
    // The exe under "bin/" checks that its folder is created. b.txt of size 0 checks that an empty
    // file is still written.
    const BuildSpec spec{"1.0.0", "bin/Quarn.exe", {{"data/a.pak", 10, 0}, {"b.txt", 0, 0}}, {}};
    ASSERT_TRUE(write_build(spec, program, root_ / "build"));
    EXPECT_EQ(slurp(root_ / "build/bin/Quarn.exe"), "ELF program");
    EXPECT_EQ(slurp(root_ / "build/data/a.pak"), file_content(spec.files[0]));
    EXPECT_TRUE(fs::is_regular_file(root_ / "build/b.txt"));
    EXPECT_EQ(fs::file_size(root_ / "build/b.txt"), 0u);

    // A folder that holds anything already would publish files the build does not have.
    const auto again = write_build(spec, program, root_ / "build");
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().find("not empty"), std::string::npos);
}

TEST(Content, DiffNamesAddedChangedAndRemovedPaths) {
    // From a, b, c, d to e, a, b (variant 1), c (size 2): e is added, b and c are changed, d is
    // removed, and the sizes in `to` sum to 1 + 1 + 1 + 2 = 5.
    const BuildSpec from{
        "1.0.0", "Quarn.exe", {{"a", 1, 0}, {"b", 1, 0}, {"c", 1, 0}, {"d", 1, 0}}, {}};
    const BuildSpec to{
        "1.0.1", "Quarn.exe", {{"e", 1, 0}, {"a", 1, 0}, {"b", 1, 1}, {"c", 2, 0}}, {}};
    const BuildDiff diff = diff_builds(from, to);
    EXPECT_EQ(diff.added, std::vector<std::string>{"e"});
    EXPECT_EQ(diff.changed, (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(diff.removed, std::vector<std::string>{"d"});
    EXPECT_EQ(data_size(to), 5u);
}

}  // namespace
}  // namespace quarn::world
