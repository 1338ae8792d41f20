#include "updater/download_file.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_server.h"
#include "support/scratch.h"
#include "updater/download_test_util.h"
#include "updater/file_hash.h"
#include "updater/host.h"
#include "updater/staging.h"

namespace quarn {

namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::hosted_file;
using test::HostedFile;
using test::LoopbackServer;
using test::read_test_file;
using test::RecordedRequest;
using test::Reply;
using test::TempFolder;
using test::write_test_file;

namespace fs = std::filesystem;

class DownloadFileTest : public ::testing::Test {
protected:
    DownloadFileTest() { fs::create_directories(staging); }

    // A context for one file whose partial file the job credited with `done` bytes.
    std::unique_ptr<DownloadContext> context(const FileEntry& entry, std::uint64_t done = 0,
                                             std::optional<std::uint64_t> limit = {},
                                             std::optional<HostClient> client = {}) {
        if (!client) client = host_client(true).value();
        return std::make_unique<DownloadContext>(
            limit, host, std::move(*client), staging, stop.get_token(),
            [](const ProgressReport&) {}, 1, entry.size, done, std::chrono::steady_clock::now());
    }

    fs::path partial(const FileEntry& entry) const {
        return *part_file_path(staging, entry.sha256);
    }
    fs::path staged(const FileEntry& entry) const { return staging / entry.sha256; }

    std::vector<std::optional<std::string>> ranges_requested() const {
        std::vector<std::optional<std::string>> ranges;
        for (const RecordedRequest& r : server.requests()) ranges.push_back(r.header("Range"));
        return ranges;
    }

    TempFolder tmp;
    fs::path staging = tmp.path() / "staging";
    LoopbackServer server;
    std::shared_ptr<const FileHost> host = std::make_shared<FileHost>(test::loopback_host(server));
    std::stop_source stop;
};

TEST_F(DownloadFileTest, ResumesAPartialFileWithARangeRequest) {
    const HostedFile f = hosted_file("data/a.pak", 100'000, 7);
    write_test_file(partial(f.entry), f.content().substr(0, 30'000));
    server.route(f.target(), f.reply());
    auto ctx = context(f.entry, 30'000);

    ASSERT_TRUE(download_file(*ctx, f.entry));
    EXPECT_EQ(ranges_requested(), (std::vector<std::optional<std::string>>{"bytes=30000-"}));
    EXPECT_EQ(read_test_file(staged(f.entry)), f.content());
    EXPECT_FALSE(fs::exists(partial(f.entry)));
    EXPECT_EQ(ctx->progress.done(), 100'000u);
    EXPECT_EQ(ctx->progress.received(), 70'000u);
}

// Ways in which the file ends up right although what was on disk, or what the server sent,
// had to be thrown away first. The done counter must end at the size: whatever was credited
// for bytes that were thrown away is taken back.
struct RecoveryCase {
    const char* name;
    std::optional<std::string> partial;  // on disk before the download, when set
    std::function<void(LoopbackServer&, const HostedFile&)> serve;
    std::vector<std::optional<std::string>> ranges;  // the Range header of each request
};

TEST_F(DownloadFileTest, RecoversFromWhatTheDiskOrTheServerGotWrong) {
    const HostedFile f = hosted_file("data/b.pak", 100'000, 11);
    const std::string prefix = f.content().substr(0, 30'000);
    const std::string garbage(100'000, 'g');
    const RecoveryCase cases[] = {
        {"the server ignores the range and answers 200",
         prefix,
         [](LoopbackServer& s, const HostedFile& g) { s.route(g.target(), g.reply(false)); },
         {"bytes=30000-"}},
        {"the server answers 206 to a request without a range",
         std::nullopt,
         [](LoopbackServer& s, const HostedFile& g) {
             Reply r = g.reply(false);
             r.status = 206;
             s.route(g.target(), r);
         },
         {std::nullopt}},
        {"the server answers 206 with data from another offset",
         prefix,
         [](LoopbackServer& s, const HostedFile& g) {
             s.route(g.target(), [g](const RecordedRequest& req) {
                 if (!req.header("Range")) return g.reply();
                 Reply r = g.reply(false);  // the right length, from offset 0
                 r.status = 206;
                 r.body_size = g.entry.size - 30'000;
                 return r;
             });
         },
         {"bytes=30000-", std::nullopt}},
        {"a partial file longer than the entry",
         std::string(120'000, 'x'),
         [](LoopbackServer& s, const HostedFile& g) { s.route(g.target(), g.reply()); },
         {std::nullopt}},
        {"a complete partial file with the wrong content",
         garbage,
         [](LoopbackServer& s, const HostedFile& g) { s.route(g.target(), g.reply()); },
         {std::nullopt}},
        {"a complete partial file with the right content",
         f.content(),
         [](LoopbackServer&, const HostedFile&) {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer fresh;
        host = std::make_shared<FileHost>(test::loopback_host(fresh));
        fs::remove_all(staging);
        fs::create_directories(staging);
        std::uint64_t credit = 0;
        if (c.partial) {
            write_test_file(partial(f.entry), *c.partial);
            if (c.partial->size() <= f.entry.size) credit = c.partial->size();
        }
        c.serve(fresh, f);
        auto ctx = context(f.entry, credit);

        const DownloadResult result = download_file(*ctx, f.entry);
        ASSERT_TRUE(result) << result.error();
        std::vector<std::optional<std::string>> ranges;
        for (const RecordedRequest& r : fresh.requests()) ranges.push_back(r.header("Range"));
        EXPECT_EQ(ranges, c.ranges);
        EXPECT_EQ(read_test_file(staged(f.entry)), f.content());
        EXPECT_FALSE(fs::exists(partial(f.entry)));
        EXPECT_EQ(ctx->progress.done(), f.entry.size);
    }
}

TEST_F(DownloadFileTest, AnEmptyFileIsFetchedWithoutARangeAndOneByteIsTooMany) {
    const HostedFile empty = hosted_file("empty.cfg", 0);
    server.route(empty.target(), Reply::text(""));
    auto ctx = context(empty.entry);
    ASSERT_TRUE(download_file(*ctx, empty.entry));
    EXPECT_EQ(ranges_requested(), (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_EQ(read_test_file(staged(empty.entry)), "");

    fs::remove(staged(empty.entry));
    server.route(empty.target(), Reply::text("x"));
    EXPECT_EQ(download_file(*ctx, empty.entry).error(), DownloadError::bad_file("empty.cfg"));
    EXPECT_EQ(server.requests().size(), 4u);
    EXPECT_FALSE(fs::exists(staged(empty.entry)));
}

// Answers that end the file. Only a wrong file and 416 cost an attempt; everything else ends
// the file at once, after one request.
struct FailureCase {
    const char* name;
    std::function<void(LoopbackServer&, const HostedFile&)> serve;
    DownloadError error;
    std::size_t requests;
};

TEST_F(DownloadFileTest, EndsWithTheRightErrorAfterTheRightNumberOfRequests) {
    const HostedFile f = hosted_file("maps/c.map", 50'000, 3);
    const FailureCase cases[] = {
        {"416 on every attempt",
         [](LoopbackServer& s, const HostedFile& g) { s.route(g.target(), Reply::text("", 416)); },
         DownloadError::bad_file("maps/c.map"), 3},
        {"a body longer than the entry",
         [](LoopbackServer& s, const HostedFile& g) {
             Reply r = g.reply();
             r.body_size = g.entry.size + 1;
             s.route(g.target(), r);
         },
         DownloadError::bad_file("maps/c.map"), 3},
        {"the wrong content",
         [](LoopbackServer& s, const HostedFile& g) {
             s.route(g.target(), Reply::text(std::string(g.entry.size, 'w')));
         },
         DownloadError::bad_file("maps/c.map"), 3},
        {"404", [](LoopbackServer&, const HostedFile&) {}, DownloadError::http_status(404), 1},
        {"300",
         [](LoopbackServer& s, const HostedFile& g) { s.route(g.target(), Reply::text("", 300)); },
         DownloadError::http_status(300), 1},
        {"a redirect to a refused address",
         [](LoopbackServer& s, const HostedFile& g) {
             s.route(g.target(), Reply::redirect("ftp://127.0.0.1/x"));
         },
         DownloadError::address_not_allowed(), 1},
        {"a body that breaks off",
         [](LoopbackServer& s, const HostedFile& g) {
             Reply r = g.reply();
             r.break_after = 20'000;
             s.route(g.target(), r);
         },
         DownloadError::request_failed(), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer fresh;
        host = std::make_shared<FileHost>(test::loopback_host(fresh));
        c.serve(fresh, f);
        auto ctx = context(f.entry);
        const DownloadResult result = download_file(*ctx, f.entry);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(fresh.requests().size(), c.requests);
        EXPECT_FALSE(fs::exists(staged(f.entry)));
        fs::remove_all(staging);
        fs::create_directories(staging);
    }
}

TEST_F(DownloadFileTest, ABodyThatBreaksOffIsKeptAndResumedLater) {
    const HostedFile f = hosted_file("data/d.pak", 200'000, 5);
    Reply broken = f.reply();
    broken.break_after = 70'000;
    server.route(f.target(), broken);
    auto first = context(f.entry);
    EXPECT_EQ(download_file(*first, f.entry).error(), DownloadError::request_failed());
    EXPECT_EQ(read_test_file(partial(f.entry)), f.content().substr(0, 70'000));
    EXPECT_EQ(first->progress.done(), 70'000u);

    server.route(f.target(), f.reply());
    auto second = context(f.entry, 70'000);
    ASSERT_TRUE(download_file(*second, f.entry));
    EXPECT_EQ(server.requests().back().header("Range"), "bytes=70000-");
    EXPECT_EQ(read_test_file(staged(f.entry)), f.content());
}

TEST_F(DownloadFileTest, AStalledBodyEndsAtTheReadTimeoutWithItsBytesKept) {
    const HostedFile f = hosted_file("data/e.pak", 100'000, 9);
    Reply stalled = f.reply();
    stalled.stall_after = 40'000;
    server.route(f.target(), stalled);
    HttpClientOptions options;
    options.read_timeout = 300ms;
    auto ctx = context(f.entry, 0, {}, HostClient::create(options).value());
    EXPECT_EQ(download_file(*ctx, f.entry).error(), DownloadError::request_failed());
    EXPECT_EQ(read_test_file(partial(f.entry)), f.content().substr(0, 40'000));
}

TEST_F(DownloadFileTest, AnAddressTheRuleRefusesIsNeverRequested) {
    const HostedFile f = hosted_file("data/f.pak", 10);
    FileHost plain = test::loopback_host(server);
    plain.allowLocalHttp = false;
    host = std::make_shared<FileHost>(plain);
    auto ctx = context(f.entry);
    EXPECT_EQ(download_file(*ctx, f.entry).error(), DownloadError::address_not_allowed());
    EXPECT_TRUE(server.requests().empty());
}

// Every wait of a file download ends when the job's stop token fires, and every byte written
// before stays in the partial file.
struct CancelCase {
    const char* name;
    std::function<Reply(const HostedFile&)> reply;
    std::optional<std::uint64_t> limit;
    std::uint64_t bytes_before_stop;
};

TEST_F(DownloadFileTest, EndsWithCancelledWhereverTheStopFindsIt) {
    const HostedFile f = hosted_file("data/g.pak", 100'000, 13);
    const CancelCase cases[] = {
        {"waiting for the response", [](const HostedFile&) { return Reply::never_answers(); },
         std::nullopt, 0},
        {"waiting for a piece",
         [](const HostedFile& g) {
             Reply r = g.reply();
             r.stall_after = 32'768;
             return r;
         },
         std::nullopt, 32'768},
        // One piece books more than ten seconds at 1,000 bytes per second.
        {"waiting out the speed limit",
         [](const HostedFile& g) {
             Reply r = g.reply();
             r.piece_size = 16'384;
             return r;
         },
         1'000, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer fresh;
        host = std::make_shared<FileHost>(test::loopback_host(fresh));
        stop = std::stop_source();
        fs::remove_all(staging);
        fs::create_directories(staging);
        fresh.route(f.target(), c.reply(f));
        auto ctx = context(f.entry, 0, c.limit);

        auto result = std::async(std::launch::async, [&] { return download_file(*ctx, f.entry); });
        ASSERT_TRUE(eventually([&] {
            return !fresh.requests().empty() && ctx->progress.received() >= c.bytes_before_stop;
        }));
        stop.request_stop();
        ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(result.get().error(), DownloadError::cancelled());
        const std::uint64_t received = ctx->progress.received();
        if (received > 0) {
            EXPECT_EQ(read_test_file(partial(f.entry)), f.content().substr(0, received));
        }
        EXPECT_FALSE(fs::exists(staged(f.entry)));
    }
}

TEST_F(DownloadFileTest, AStopBeforeTheFirstAttemptSendsNothing) {
    const HostedFile f = hosted_file("data/h.pak", 10);
    stop.request_stop();
    auto ctx = context(f.entry);
    EXPECT_EQ(download_file(*ctx, f.entry).error(), DownloadError::cancelled());
    EXPECT_TRUE(server.requests().empty());
}

// The write that fails leaves part of what was counted unwritten (the write buffer held more
// than the disk took), or puts the start of a large piece on disk before it fails: either way
// the bytes that reached the partial file are exactly those counted as done.
TEST_F(DownloadFileTest, AFullDiskEndsTheFileWithDiskFullAndCountsOnlyWhatWasWritten) {
    auto disk = test::ScopedMount::tmpfs(tmp.path() / "disk", "size=64k");
    if (!disk) GTEST_SKIP() << "mounting is not allowed here";
    staging = disk->path();
    const HostedFile f = hosted_file("data/big.pak", 1'000'000, 17);
    server.route(f.target(), f.reply());
    auto ctx = context(f.entry);
    EXPECT_EQ(download_file(*ctx, f.entry).error(), DownloadError::disk_full());
    const std::string kept = read_test_file(partial(f.entry));
    EXPECT_EQ(kept, f.content().substr(0, kept.size()));
    EXPECT_EQ(ctx->progress.done(), kept.size());
    EXPECT_GE(ctx->progress.received(), kept.size());
}

// Something that is not a file of the download's own stands where the partial file belongs,
// pointing outside the staging folder. It counts as no partial file: it is removed without
// being followed, the file is fetched whole into a file made new, and nothing outside changes.
struct ForeignPartialCase {
    const char* name;
    std::function<void(const fs::path& partial, const fs::path& outside, const HostedFile&)> place;
};

TEST_F(DownloadFileTest, NeverWritesThroughWhatStandsWhereThePartialFileBelongs) {
    const HostedFile f = hosted_file("data/k.pak", 100'000, 23);
    const std::string prefix = f.content().substr(0, 30'000);
    const ForeignPartialCase cases[] = {
        // The 206 to its Range would be appended to a file elsewhere, and could end ok.
        {"a link to a file outside that holds the right first bytes",
         [&](const fs::path& p, const fs::path& out, const HostedFile&) {
             write_test_file(out / "prefix", prefix);
             fs::create_symlink(out / "prefix", p);
         }},
        // Renamed as it stands, it would leave the staged file a link to elsewhere.
        {"a link to a complete and right copy outside",
         [](const fs::path& p, const fs::path& out, const HostedFile& g) {
             write_test_file(out / "copy", g.content());
             fs::create_symlink(out / "copy", p);
         }},
        // Opening it to write would create the file it names.
        {"a link to a file outside that does not exist yet",
         [](const fs::path& p, const fs::path& out, const HostedFile&) {
             fs::create_symlink(out / "not-yet", p);
         }},
        {"a link to a folder outside",
         [](const fs::path& p, const fs::path& out, const HostedFile&) {
             write_test_file(out / "folder" / "keep", "keep");
             fs::create_directory_symlink(out / "folder", p);
         }},
        // Its other name outside shares the content that an append would change.
        {"a hard link to a file outside that holds the right first bytes",
         [&](const fs::path& p, const fs::path& out, const HostedFile&) {
             write_test_file(out / "shared", prefix);
             fs::create_hard_link(out / "shared", p);
         }},
        {"a folder", [](const fs::path& p, const fs::path&,
                        const HostedFile&) { write_test_file(p / "inside", "x"); }},
    };
    const fs::path outside = tmp.path() / "outside";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer fresh;
        host = std::make_shared<FileHost>(test::loopback_host(fresh));
        fresh.route(f.target(), f.reply());
        fs::remove_all(staging);
        fs::remove_all(outside);
        fs::create_directories(staging);
        fs::create_directories(outside);
        c.place(partial(f.entry), outside, f);
        const auto outside_before = test::tree_with_contents(outside);
        auto ctx = context(f.entry);

        const DownloadResult result = download_file(*ctx, f.entry);
        EXPECT_TRUE(result) << result.error();
        EXPECT_EQ(test::tree_with_contents(outside), outside_before);
        std::vector<std::optional<std::string>> ranges;
        for (const RecordedRequest& r : fresh.requests()) ranges.push_back(r.header("Range"));
        EXPECT_EQ(ranges, (std::vector<std::optional<std::string>>{std::nullopt}));
        EXPECT_TRUE(test::is_file_of_its_own(staged(f.entry)));
        EXPECT_EQ(read_test_file(staged(f.entry)), f.content());
        EXPECT_FALSE(fs::exists(fs::symlink_status(partial(f.entry))));
        EXPECT_EQ(ctx->progress.done(), f.entry.size);
    }
}

// A folder where the finished file belongs would refuse the rename; a link there is replaced
// by the file, and what it points to stays as it was.
TEST_F(DownloadFileTest, ReplacesAFolderOrALinkAtTheStagedName) {
    const HostedFile f = hosted_file("data/l.pak", 20'000, 29);
    const fs::path outside = tmp.path() / "outside";
    write_test_file(outside / "target", "outside");
    const std::function<void(const fs::path&)> places[] = {
        [](const fs::path& s) { write_test_file(s / "inside", "x"); },
        [&](const fs::path& s) { fs::create_symlink(outside / "target", s); },
    };
    for (const auto& place : places) {
        fs::remove_all(staging);
        fs::create_directories(staging);
        place(staged(f.entry));
        server.route(f.target(), f.reply());
        auto ctx = context(f.entry);
        const DownloadResult result = download_file(*ctx, f.entry);
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(test::is_file_of_its_own(staged(f.entry)));
        EXPECT_EQ(read_test_file(staged(f.entry)), f.content());
        EXPECT_EQ(read_test_file(outside / "target"), "outside");
    }
}

// The engine itself refuses a sha256 that is not the manifest's form, before it makes a path or
// an address of it: "../" in it would otherwise reach outside the staging folder.
TEST_F(DownloadFileTest, RefusesAMalformedSha256BeforeMakingAPathOfIt) {
    const HostedFile good = hosted_file("data/m.pak", 10, 31);
    std::string upper = good.entry.sha256;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string malformed[] = {
        "../" + good.entry.sha256.substr(3), "../../escape",          upper,
        good.entry.sha256.substr(1),         good.entry.sha256 + "0", "",
    };
    for (const std::string& sha256 : malformed) {
        SCOPED_TRACE(sha256);
        FileEntry entry = good.entry;
        entry.sha256 = sha256;
        auto ctx = context(entry);
        EXPECT_EQ(download_file(*ctx, entry).error(), DownloadError::bad_file("data/m.pak"));
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(test::list_tree(tmp.path()), std::vector<std::string>{"staging/"});
}

// A pause while a partial file is hashed again ends the hashing at the next read, not at the
// end of the file. The download is caught inside its open() of the partial file, the stop comes
// then, and the partial file, complete and right, is still not renamed.
TEST_F(DownloadFileTest, AStopWhileAPartialFileIsHashedEndsTheHashing) {
    const HostedFile f = hosted_file("data/n.pak", 3 * kHashChunk + 17, 37);
    write_test_file(partial(f.entry), f.content());
    auto gate = test::OpenGate::on(partial(f.entry));
    if (!gate) GTEST_SKIP() << "watching file access is not allowed here";
    auto ctx = context(f.entry, f.entry.size);
    auto result = std::async(std::launch::async, [&] { return download_file(*ctx, f.entry); });
    ASSERT_GT(gate->wait_for_open(5000), 0);
    stop.request_stop();
    gate.reset();
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    const DownloadResult ended = result.get();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), DownloadError::cancelled());
    EXPECT_EQ(read_test_file(partial(f.entry)), f.content());
    EXPECT_FALSE(fs::exists(staged(f.entry)));
    EXPECT_TRUE(server.requests().empty());
}

// A wrong partial file that cannot be removed is found again by every attempt. Each attempt
// credits it anew before taking its credit back, so the done counter ends where it started
// instead of running below zero (which would show as a full bar).
TEST_F(DownloadFileTest, AWrongPartialFileThatCannotBeRemovedLeavesTheCountRight) {
    auto disk = test::ScopedMount::tmpfs(tmp.path() / "disk", "size=64k");
    if (!disk) GTEST_SKIP() << "mounting is not allowed here";
    staging = disk->path();
    const HostedFile f = hosted_file("data/j.pak", 1'000, 19);
    write_test_file(partial(f.entry), std::string(1'000, 'w'));
    ASSERT_TRUE(disk->make_read_only());
    auto ctx = context(f.entry, 1'000);
    EXPECT_EQ(download_file(*ctx, f.entry).error(), DownloadError::bad_file("data/j.pak"));
    EXPECT_EQ(ctx->progress.done(), 0u);
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace quarn
