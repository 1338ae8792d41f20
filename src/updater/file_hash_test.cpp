/*
 * Tests that `hash_file` covers a whole file over several buffers and rejects missing paths and
 * folders, and that `feed_file` extends a digest that already has input, stops between reads, and
 * passes on read errors.
 */
#include "updater/file_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/loopback_server.h"
#include "support/scratch.h"

namespace quarn {
namespace {

using test::TempFolder;
using test::write_test_file;

TEST(HashFile, HashesTheWholeFileAndTellsHowFarItGot) {
    TempFolder tmp;
    // Three whole buffers plus 5 bytes, so the last read is short; the zero-byte read that ends
    // the file reports no progress, which gives exactly four entries.
    const std::string content = test::pattern_bytes(0, 3 * kHashChunk + 5);
    write_test_file(tmp.path() / "f", content);
    std::vector<std::uint64_t> seen;
    EXPECT_EQ(hash_file(tmp.path() / "f", [&](std::uint64_t read) { seen.push_back(read); }),
              sha256_hex(content));
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{kHashChunk, 2 * kHashChunk, 3 * kHashChunk,
                                                3 * kHashChunk + 5}));

    EXPECT_EQ(hash_file(tmp.path() / "missing"), std::nullopt);
    EXPECT_EQ(hash_file(tmp.path()), std::nullopt) << "a folder is no file";
}

TEST(FeedFile, FeedsARunningDigestAndStopsBetweenReads) {
    const std::string content = test::pattern_bytes(7, 2 * kHashChunk + 1);
    std::size_t at = 0;
    std::size_t reads = 0;
    // Serves `content` in pieces of at most `size` bytes and returns 0 once `at` reaches its end.
    const ReadSome read = [&](char* buffer, std::size_t size) -> Result<std::size_t, IoError> {
        ++reads;
        const std::size_t n = std::min(size, content.size() - at);
        content.copy(buffer, n, at);
        at += n;
        return n;
    };

    Sha256 digest;
    // Hashing "prefix" first shows that `feed_file` appends to the digest rather than restarting
    // it.
    digest.update("prefix");
    ASSERT_TRUE(feed_file(read, digest));
    EXPECT_EQ(to_hex(digest.finish()), sha256_hex("prefix" + content));

    // A stop during the first read ends the feeding before the second.
    at = 0;
    reads = 0;
    std::stop_source stop;
    Sha256 stopped;
    const auto result =
        feed_file(read, stopped, stop.get_token(), [&](std::uint64_t) { stop.request_stop(); });
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().stopped);
    EXPECT_EQ(reads, 1u);

    const ReadSome broken = [](char*, std::size_t) -> Result<std::size_t, IoError> {
        return Err{IoError{IoErrorClass::other, 5, "Input/output error (os error 5)"}};
    };
    Sha256 unread;
    const auto failed = feed_file(broken, unread);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().stopped);
    // The failing read's code comes through unchanged in `io`.
    EXPECT_EQ(failed.error().io.code, 5);
}

}  // namespace
}  // namespace quarn
