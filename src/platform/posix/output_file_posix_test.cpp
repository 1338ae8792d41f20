#include <gtest/gtest.h>

#include <string>

#include "platform/fs.h"
#include "support/scratch.h"

namespace quarn {
namespace {

using test::read_test_file;
using test::ScopedMount;
using test::TempFolder;
using test::write_test_file;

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

TEST(OutputFileTest, AppendNeverCreatesAFileOrOpensAFolder) {
    TempFolder tmp;
    auto missing = OutputFile::open_to_append(tmp.path() / "missing.part");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, IoErrorClass::notFound);
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "missing.part"));
    EXPECT_FALSE(OutputFile::open_to_append(tmp.path()));
}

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
