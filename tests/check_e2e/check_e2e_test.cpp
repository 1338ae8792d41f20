// The check task against a real web server: a build written by the publisher and served by
// nginx on 127.0.0.1 over HTTPS with the test authority's certificate, as a file host would
// serve it.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "net/http_test_util.h"
#include "publisher.h"
#include "support/loopback_server.h"
#include "support/nginx_host.h"
#include "support/scratch.h"
#include "updater/check_task.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = HostError::Kind;

// The session's limit for the check that play forces.
constexpr std::chrono::milliseconds kPlayCheckLimit = 4s;

// Runs one check and hands back its single report. Every report the callback gets is stored under
// the lock, so exactly one is expected. If the vector is empty, at(0) throws, and if the report is
// of another kind, std::get throws; either way the test fails instead of reading nothing. Passing
// a limit also sets the last field, so the check is a forced one, as play's is.
CheckFinished run_check(std::shared_ptr<const FileHost> host, std::uint64_t highest,
                        std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    std::mutex mutex;
    std::vector<Report> reports;
    check_task(CheckRequest{limit, std::move(host),
                            [&](Report r) {
                                std::lock_guard lock(mutex);
                                reports.push_back(std::move(r));
                            },
                            highest, limit.has_value()});
    EXPECT_EQ(reports.size(), 1u);
    return std::get<CheckFinished>(reports.at(0));
}

class CheckAgainstNginx : public testing::Test {
protected:
    void SetUp() override {
        // The test secret key both signs what the publisher writes and, through its public half,
        // becomes the key the host's documents are checked against.
        auto pair = publisher::read_secret_key(fs::path(QUARN_SOURCE_DIR) /
                                               "tests/support/keys/test.secret");
        ASSERT_TRUE(pair);
        test::write_test_file(tmp_.path() / "game/Quarn.exe", "MZ the game");
        // The 70000-byte size is written into the manifest, where the bad-signature test finds the
        // text "70000" and changes it.
        test::write_test_file(tmp_.path() / "game/data/world.pak", std::string(70000, 'w'));
        test::write_test_file(tmp_.path() / "game/vc_redist.x64.exe", "runtime");
        publisher::PublishOptions options;
        options.game_files = tmp_.path() / "game";
        options.build = "1.2.3";
        options.sequence = 40;
        options.key = pair->secret_key;
        options.exe = "Quarn.exe";
        options.prereq = "vc_redist.x64.exe";
        // Publishing into tree() comes before nginx starts, so the server's root already holds the
        // whole signed build.
        ASSERT_TRUE(publisher::publish(options, tree()));

        nginx_ = test::NginxHost::start({.root = tree()});
        // Where nginx cannot be started here, the test is skipped instead of failing, and host_
        // stays null.
        if (!nginx_) GTEST_SKIP() << test::NginxHost::why_not();
        host_ = std::make_shared<FileHost>(
            FileHost{test::url_of(nginx_->url()), pair->public_key, false});
    }

    fs::path tree() const { return tmp_.path() / "host"; }

    test::TempFolder tmp_;
    std::unique_ptr<test::NginxHost> nginx_;
    std::shared_ptr<FileHost> host_;
};

TEST_F(CheckAgainstNginx, DeliversWhatThePublisherWrote) {
    // Passing 40, the same sequence that was published, is not refused; passing 41 is refused in
    // the older-sequence test.
    const CheckFinished done = run_check(host_, 40);
    ASSERT_TRUE(done.configResult);
    EXPECT_EQ(done.configResult->backendUrl, "https://api.quarn-game.net/");
    ASSERT_TRUE(done.updateResult);
    const auto& [latest, manifest] = *done.updateResult;
    EXPECT_EQ(latest, (Latest{40, "1.2.3", "game/manifests/40.json"}));
    EXPECT_EQ(manifest.exe, "Quarn.exe");
    ASSERT_EQ(manifest.files.size(), 3u);
    EXPECT_EQ(manifest.files[1].path, "data/world.pak");
    EXPECT_EQ(manifest.files[1].size, 70000u);
    ASSERT_TRUE(manifest.prereq);
    EXPECT_EQ(manifest.prereq->path, "vc_redist.x64.exe");
    ASSERT_TRUE(done.notes);
    ASSERT_EQ(done.notes->builds.size(), 1u);
    EXPECT_EQ(done.notes->builds[0].build, "1.2.3");
    EXPECT_FALSE(done.forced);
}

TEST_F(CheckAgainstNginx, OneChangedByteOfTheManifestIsABadSignature) {
    const fs::path manifest = tree() / "game/manifests/40.json";
    std::string bytes = test::read_test_file(manifest);
    // Changes the first digit of the recorded size, making it 80000. The signature no longer
    // matches, while the configuration and the notes are separate documents and still load.
    bytes[bytes.find("70000")] = '8';
    test::write_test_file(manifest, bytes);

    // Passing 0 as the highest sequence rules out an older-sequence refusal, so only the signature
    // can fail.
    const CheckFinished done = run_check(host_, 0);
    EXPECT_EQ(done.updateResult.error(), HostError::of(Kind::badSignature));
    EXPECT_TRUE(done.configResult);
    EXPECT_TRUE(done.notes);
}

TEST_F(CheckAgainstNginx, AnOlderSequenceIsRefusedWithoutAManifestRequest) {
    // Since 41 is above the published 40, the refusal comes from latest.json alone. Nginx's log of
    // targets then shows that no manifest path was ever requested.
    const CheckFinished done = run_check(host_, 41);
    EXPECT_EQ(done.updateResult.error(), HostError::of(Kind::olderSequence));
    const std::vector<std::string> served = nginx_->requested();
    EXPECT_FALSE(served.empty());
    for (const std::string& target : served) {
        EXPECT_EQ(target.find("/game/manifests/"), std::string::npos) << target;
    }
}

// A file host that takes every request and never answers.
class SilentHost : public testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<test::LoopbackServer>(
            test::LoopbackServer::Options{test::LoopbackServer::Tls::trusted});
        // All three paths a check asks for hang. The public key is freshly generated, since no
        // document ever arrives to be checked against it.
        for (const char* path : {"/config.json", "/game/latest.json", "/game/notes.json"}) {
            server_->route(path, test::Reply::never_answers());
        }
        host_ = std::make_shared<FileHost>(FileHost{test::url_of(server_->url("/")),
                                                    ed25519_generate().public_key, false});
    }
    std::unique_ptr<test::LoopbackServer> server_;
    std::shared_ptr<FileHost> host_;
};

TEST_F(SilentHost, AForcedCheckReportsAfterItsLimit) {
    const auto start = std::chrono::steady_clock::now();
    // The 4 s limit makes the check forced. Both stages end as failed requests, and there are no
    // notes. The report must come at or after the limit and within 2 s more.
    const CheckFinished done = run_check(host_, 0, kPlayCheckLimit);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(done.configResult.error(), HostError::of(Kind::requestFailed));
    EXPECT_EQ(done.updateResult.error(), HostError::of(Kind::requestFailed));
    EXPECT_FALSE(done.notes);
    EXPECT_TRUE(done.forced);
    EXPECT_GE(elapsed, kPlayCheckLimit);
    EXPECT_LT(elapsed, kPlayCheckLimit + 2s);
}

TEST_F(SilentHost, AnOrdinaryCheckWaitsForTheClientsReadTimeout) {
    // Only the configuration stays silent; the update stage then finds no build (404) and the
    // notes are missing, so the check ends after one read timeout of 30 s.
    server_->route("/game/latest.json", test::Reply::text("", 404));
    // With the notes also answering 404, only the configuration's silence holds the check open.
    server_->route("/game/notes.json", test::Reply::text("", 404));
    const auto start = std::chrono::steady_clock::now();
    const CheckFinished done = run_check(host_, 0);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(done.configResult.error(), HostError::of(Kind::requestFailed));
    EXPECT_EQ(done.updateResult.error(), HostError::http_status(404));
    // The 40 s upper bound leaves 10 s of slack over the client's 30 s read timeout.
    EXPECT_GE(elapsed, 30s);
    EXPECT_LT(elapsed, 40s);
}

}  // namespace
}  // namespace quarn
