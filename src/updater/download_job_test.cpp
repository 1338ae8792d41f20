#include "updater/download_job.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_server.h"
#include "support/scratch.h"
#include "support/thread_limit.h"
#include "updater/apply.h"
#include "updater/download_test_util.h"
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

constexpr std::uint64_t kJobId = 42;

std::vector<HostedFile> numbered_files(int count, std::uint64_t size) {
    std::vector<HostedFile> files;
    for (int i = 0; i < count; ++i)
        files.push_back(
            hosted_file("f/" + std::to_string(i), size, 1000u * static_cast<unsigned>(i)));
    return files;
}

class DownloadJobTest : public ::testing::Test {
protected:
    DownloadJob job(const std::vector<HostedFile>& files, std::size_t parallel = 4) {
        DownloadJob j;
        for (const HostedFile& f : files) j.files.push_back(f.entry);
        j.staging = staging;
        j.parallelDownloads = parallel;
        j.fileHost = std::make_shared<FileHost>(test::loopback_host(server));
        j.sink = [this](Report report) {
            std::lock_guard lock(mutex);
            reports.push_back(std::move(report));
        };
        j.cancel = stop.get_token();
        j.jobId = kJobId;
        return j;
    }

    std::vector<Report> sent() {
        std::lock_guard lock(mutex);
        return reports;
    }

    // The reports of a finished job: everything before DownloadFinished is progress, exactly
    // one DownloadFinished comes last, and it carries the job's number.
    DownloadResult finished_with() {
        const std::vector<Report> all = sent();
        EXPECT_FALSE(all.empty());
        if (all.empty()) return Err{DownloadError::io_failed("no report")};
        for (std::size_t i = 0; i + 1 < all.size(); ++i)
            EXPECT_TRUE(std::holds_alternative<DownloadProgress>(all[i])) << i;
        const auto* finished = std::get_if<DownloadFinished>(&all.back());
        EXPECT_NE(finished, nullptr);
        if (!finished) return Err{DownloadError::io_failed("no DownloadFinished")};
        EXPECT_EQ(finished->jobId, kJobId);
        return finished->result;
    }

    std::optional<ProgressReport> last_progress() {
        const std::vector<Report> all = sent();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (const auto* p = std::get_if<DownloadProgress>(&*it)) return p->report;
        return std::nullopt;
    }

    std::set<std::string> requested_targets() const {
        std::set<std::string> targets;
        for (const RecordedRequest& r : server.requests()) targets.insert(r.target);
        return targets;
    }

    TempFolder tmp;
    fs::path staging = staging_folder(tmp.path() / "game");
    LoopbackServer server;
    std::stop_source stop;
    std::mutex mutex;
    std::vector<Report> reports;
};

TEST_F(DownloadJobTest, AnEmptyListMakesTheFolderAndSendsOneForcedReport) {
    run_download_job(job({}));
    EXPECT_TRUE(fs::is_directory(staging));
    const std::vector<Report> all = sent();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(std::get<DownloadProgress>(all[0]).report, (ProgressReport{kJobId, 0, 0, 0}));
    EXPECT_TRUE(std::get<DownloadFinished>(all[1]).result);
}

TEST_F(DownloadJobTest, FetchesEachContentOnceAndTrustsStagedFilesOfTheRightLength) {
    const HostedFile a = hosted_file("a.pak", 30'000, 1);
    HostedFile a_again = a;
    a_again.entry.path = "copy/of/a.pak";
    const HostedFile staged_right_length = hosted_file("b.pak", 20'000, 2);
    const HostedFile staged_wrong_length = hosted_file("c.pak", 25'000, 3);
    const HostedFile fresh = hosted_file("d.pak", 40'000, 4);
    fs::create_directories(staging);
    // Right length, wrong content: the job does not read it and counts it as done.
    write_test_file(staging / staged_right_length.entry.sha256, std::string(20'000, 'b'));
    write_test_file(staging / staged_wrong_length.entry.sha256, "short");
    for (const HostedFile* f : {&a, &staged_right_length, &staged_wrong_length, &fresh})
        server.route(f->target(), f->reply());

    run_download_job(job({a, a_again, staged_right_length, staged_wrong_length, fresh}));

    ASSERT_TRUE(finished_with());
    EXPECT_EQ(requested_targets(),
              (std::set<std::string>{a.target(), staged_wrong_length.target(), fresh.target()}));
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(last_progress(),
              (ProgressReport{kJobId, 115'000, 115'000, last_progress()->bytesPerS}));
    EXPECT_EQ(read_test_file(staging / staged_right_length.entry.sha256), std::string(20'000, 'b'));
    EXPECT_EQ(read_test_file(staging / staged_wrong_length.entry.sha256),
              staged_wrong_length.content());
    EXPECT_EQ(read_test_file(staging / fresh.entry.sha256), fresh.content());
}

// A job cancelled before it starts shows in its forced report what it found on disk.
TEST_F(DownloadJobTest, CreditsPartialFilesNoLongerThanTheirEntry) {
    const HostedFile f = hosted_file("e.pak", 1'000, 5);
    struct Case {
        std::size_t partial;
        std::uint64_t done;
    } const cases[] = {{300, 300}, {1'000, 1'000}, {1'200, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.partial);
        fs::remove_all(staging);
        write_test_file(*part_file_path(staging, f.entry.sha256), std::string(c.partial, 'p'));
        reports.clear();
        stop = std::stop_source();
        stop.request_stop();
        run_download_job(job({f}));
        EXPECT_EQ(finished_with().error(), DownloadError::cancelled());
        EXPECT_EQ(last_progress(), (ProgressReport{kJobId, c.done, 1'000, 0}));
    }
    EXPECT_TRUE(server.requests().empty());
}

// Sizes are the publisher's numbers: two near 2^63 must not wrap the job's total to the size
// of a third, small file, and the credit of staged files stays within that total.
TEST_F(DownloadJobTest, TheTotalOfHugeSizesStopsAtTheLargestCountInsteadOfWrapping) {
    HostedFile huge_a = hosted_file("a.pak", 1'000, 6);
    HostedFile huge_b = hosted_file("b.pak", 1'000, 7);
    huge_a.entry.size = huge_b.entry.size = std::uint64_t{1} << 63;
    const HostedFile small = hosted_file("c.pak", 1'000, 8);
    write_test_file(staging / small.entry.sha256, small.content());
    stop.request_stop();
    run_download_job(job({huge_a, huge_b, small}));
    EXPECT_EQ(finished_with().error(), DownloadError::cancelled());
    EXPECT_EQ(last_progress(),
              (ProgressReport{kJobId, 1'000, std::numeric_limits<std::uint64_t>::max(), 0}));
    EXPECT_TRUE(server.requests().empty());
}

// What stands at a staged name counts as staged only when it is a file of the job's own with
// the right length; what stands at a partial name is credited only then too. A link or a hard
// link to a right copy elsewhere, or a folder, is removed without being followed and fetched
// again, and nothing outside the staging folder changes.
TEST_F(DownloadJobTest, CountsOnlyFilesOfItsOwnAsStagedOrPartialAndChangesNothingOutside) {
    const HostedFile linked = hosted_file("linked", 10'000, 41);
    const HostedFile hard = hosted_file("hard", 10'000, 42);
    const HostedFile folder = hosted_file("folder", 10'000, 43);
    const HostedFile folder_partial = hosted_file("folder-partial", 10'000, 44);
    const fs::path outside = tmp.path() / "outside";
    write_test_file(outside / "linked", linked.content());
    write_test_file(outside / "hard", hard.content());
    fs::create_directories(staging);
    fs::create_symlink(outside / "linked", staging / linked.entry.sha256);
    fs::create_hard_link(outside / "hard", staging / hard.entry.sha256);
    write_test_file(staging / folder.entry.sha256 / "inside", "x");
    write_test_file(*part_file_path(staging, folder_partial.entry.sha256) / "inside", "x");
    const std::vector<HostedFile> files = {linked, hard, folder, folder_partial};
    for (const HostedFile& f : files) server.route(f.target(), f.reply());
    const auto outside_before = test::tree_with_contents(outside);

    // Cancelled before its file phase, the job shows what it counted as done.
    stop.request_stop();
    run_download_job(job(files));
    EXPECT_EQ(finished_with().error(), DownloadError::cancelled());
    EXPECT_EQ(last_progress(), (ProgressReport{kJobId, 0, 40'000, 0}));

    reports.clear();
    stop = std::stop_source();
    run_download_job(job(files));
    ASSERT_TRUE(finished_with());
    EXPECT_EQ(server.requests().size(), 4u);
    for (const HostedFile& f : files) {
        const fs::path staged = staging / f.entry.sha256;
        EXPECT_TRUE(test::is_file_of_its_own(staged)) << f.entry.path;
        EXPECT_EQ(read_test_file(staged), f.content()) << f.entry.path;
    }
    EXPECT_FALSE(fs::exists(*part_file_path(staging, folder_partial.entry.sha256)));
    EXPECT_EQ(test::tree_with_contents(outside), outside_before);
}

// A caller may hand the engine any text as a sha256; one that is not the manifest's form ends
// the job before the staging folder or any path is made, and nothing is requested.
TEST_F(DownloadJobTest, RefusesAMalformedSha256BeforeDoingAnything) {
    const HostedFile good = hosted_file("good", 100, 45);
    HostedFile bad = hosted_file("bad", 100, 46);
    bad.entry.sha256 = "../../" + bad.entry.sha256.substr(6);
    run_download_job(job({good, bad}));
    EXPECT_EQ(finished_with().error(), DownloadError::bad_file("bad"));
    EXPECT_FALSE(last_progress().has_value());
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadJobTest, AJobWithNothingToFetchEndsOkEvenWhenCancelled) {
    const HostedFile f = hosted_file("f.pak", 100, 6);
    write_test_file(staging / f.entry.sha256, f.content());
    stop.request_stop();
    run_download_job(job({f}));
    EXPECT_TRUE(finished_with());
}

// Every body stalls after its head, so no download ever ends by itself: the job has exactly
// as many in flight as it may, and those are the first of the list.
TEST_F(DownloadJobTest, StartsAtMostTheAllowedNumberInListOrder) {
    struct Case {
        std::size_t parallel;
        std::size_t in_flight;
    } const cases[] = {{4, 4}, {0, 1}, {1, 1}, {64, 16}};
    const std::vector<HostedFile> files = numbered_files(20, 10'000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parallel);
        LoopbackServer fresh;
        for (const HostedFile& f : files) {
            Reply r = f.reply();
            r.stall_after = 0;
            fresh.route(f.target(), r);
        }
        reports.clear();
        stop = std::stop_source();
        DownloadJob j = job(files, c.parallel);
        j.fileHost = std::make_shared<FileHost>(test::loopback_host(fresh));
        auto done = std::async(std::launch::async, [&] { run_download_job(j); });
        ASSERT_TRUE(eventually([&] { return fresh.requests().size() >= c.in_flight; }));
        stop.request_stop();
        ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(finished_with().error(), DownloadError::cancelled());
        std::set<std::string> expected;
        for (std::size_t i = 0; i < c.in_flight; ++i) expected.insert(files[i].target());
        std::set<std::string> targets;
        for (const RecordedRequest& r : fresh.requests()) targets.insert(r.target);
        EXPECT_EQ(targets, expected);
    }
}

TEST(ParallelDownloads, AreAtLeastOneAndAtMostSixteen) {
    struct Case {
        std::size_t requested;
        std::size_t runs;
    } const cases[] = {{0, 1},
                       {1, 1},
                       {4, 4},
                       {16, 16},
                       {17, 16},
                       {512, 16},
                       {std::numeric_limits<std::size_t>::max(), 16}};
    for (const auto& c : cases) EXPECT_EQ(effective_parallel_downloads(c.requested), c.runs);
}

// Children that may start fewer threads than the job needs. With none besides itself the
// job's client cannot be built; with one more, the client's thread starts and the first file
// download's thread does not; with two more, one file download already waits for its answer
// when the second one's thread is refused, and is stopped. Each job still ends with exactly
// one DownloadFinished, after its progress reports.
TEST_F(DownloadJobTest, EndsOnceWithAnErrorWhenTheSystemRefusesAThread) {
    struct Case {
        unsigned max_threads;
        DownloadError error;
    } const cases[] = {{1, DownloadError::request_failed()},
                       {2, DownloadError::background_task_failed()},
                       {3, DownloadError::background_task_failed()}};
    const std::vector<HostedFile> files = numbered_files(3, 10'000);
    for (const HostedFile& f : files) {
        Reply r = f.reply();
        r.stall_after = 0;
        server.route(f.target(), r);
    }
    // The child runs under a user of its own, which must be able to make the staging folder.
    fs::permissions(tmp.path(), fs::perms::all);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.max_threads);
        const auto code = test::run_with_thread_limit(c.max_threads, [&] {
            run_download_job(job(files));
            const std::vector<Report> all = sent();
            if (all.empty()) return 1;
            for (std::size_t i = 0; i + 1 < all.size(); ++i) {
                if (!std::holds_alternative<DownloadProgress>(all[i])) return 2;
            }
            const auto* finished = std::get_if<DownloadFinished>(&all.back());
            if (!finished || finished->jobId != kJobId) return 3;
            return finished->result == DownloadResult{Err{c.error}} ? 0 : 4;
        });
        if (!code) GTEST_SKIP() << test::kNoThreadLimit;
        EXPECT_EQ(*code, 0);
    }
}

TEST_F(DownloadJobTest, ManyFilesAllArriveThroughFewConnections) {
    const std::vector<HostedFile> files = numbered_files(40, 5'000);
    for (const HostedFile& f : files) server.route(f.target(), f.reply());
    run_download_job(job(files));
    ASSERT_TRUE(finished_with());
    for (const HostedFile& f : files)
        EXPECT_EQ(read_test_file(staging / f.entry.sha256), f.content());
    EXPECT_EQ(server.requests().size(), 40u);
    EXPECT_LE(server.connections(), 8u);
    EXPECT_EQ(last_progress()->done, 200'000u);
}

// Three downloads are in flight (their bodies stall) when the fourth gets 404; six more wait.
TEST_F(DownloadJobTest, TheFirstFailureStopsTheOthersWhereTheyStand) {
    const std::vector<HostedFile> files = numbered_files(10, 50'000);
    for (std::size_t i = 0; i < 3; ++i) {
        Reply r = files[i].reply();
        r.stall_after = 1'000;
        server.route(files[i].target(), r);
    }
    server.route(files[3].target(), [this](const RecordedRequest&) {
        // Answer only once the three others are in flight.
        eventually([this] { return server.requests().size() >= 4; });
        return Reply::text("", 404);
    });
    for (std::size_t i = 4; i < files.size(); ++i)
        server.route(files[i].target(), files[i].reply());

    const auto start = std::chrono::steady_clock::now();
    run_download_job(job(files));
    // Without the stop, the three stalled downloads would wait out the 30 s read timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

    EXPECT_EQ(finished_with().error(), DownloadError::http_status(404));
    EXPECT_TRUE(last_progress().has_value());
    std::set<std::string> first_four;
    for (std::size_t i = 0; i < 4; ++i) first_four.insert(files[i].target());
    EXPECT_EQ(requested_targets(), first_four);
}

TEST_F(DownloadJobTest, ABrokenBodyIsResumedByTheNextJob) {
    const HostedFile f = hosted_file("g.pak", 300'000, 7);
    Reply broken = f.reply();
    broken.break_after = 100'000;
    server.route(f.target(), broken);
    run_download_job(job({f}));
    EXPECT_EQ(finished_with().error(), DownloadError::request_failed());

    server.route(f.target(), f.reply());
    reports.clear();
    run_download_job(job({f}));
    ASSERT_TRUE(finished_with());
    EXPECT_EQ(server.requests().back().header("Range"), "bytes=100000-");
    EXPECT_EQ(read_test_file(staging / f.entry.sha256), f.content());
}

// Failures before the file phase end the job with no progress report at all.
TEST_F(DownloadJobTest, AFullDiskIsDiskFullWithOrWithoutAReport) {
    auto disk = test::ScopedMount::tmpfs(tmp.path() / "disk", "size=64k,nr_inodes=3");
    if (!disk) GTEST_SKIP() << "mounting is not allowed here";
    const HostedFile f = hosted_file("h.pak", 1'000'000, 8);
    server.route(f.target(), f.reply());

    // Two inodes are left: the staging folder fits, its partial file does too, and the
    // content does not.
    staging = disk->path() / "staging";
    run_download_job(job({f}));
    EXPECT_EQ(finished_with().error(), DownloadError::disk_full());
    ASSERT_TRUE(last_progress().has_value());
    // Only the bytes that reached the partial file count as done.
    EXPECT_EQ(last_progress()->done, fs::file_size(*part_file_path(staging, f.entry.sha256)));

    // No inode left for a second folder: the job ends before its file phase.
    reports.clear();
    fs::remove(*part_file_path(staging, f.entry.sha256));
    write_test_file(disk->path() / "filler", "");
    staging = disk->path() / "other";
    run_download_job(job({f}));
    EXPECT_EQ(finished_with().error(), DownloadError::disk_full());
    EXPECT_FALSE(last_progress().has_value());
}

TEST_F(DownloadJobTest, AStagedFileOfTheWrongLengthThatCannotBeRemovedEndsTheJob) {
    auto disk = test::ScopedMount::tmpfs(tmp.path() / "disk", "size=64k");
    if (!disk) GTEST_SKIP() << "mounting is not allowed here";
    const HostedFile f = hosted_file("i.pak", 1'000, 9);
    staging = disk->path() / "staging";
    write_test_file(staging / f.entry.sha256, "wrong length");
    ASSERT_TRUE(disk->make_read_only());
    run_download_job(job({f}));
    const DownloadResult result = finished_with();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, DownloadErrorKind::ioFailed);
    EXPECT_FALSE(last_progress().has_value());
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace quarn
