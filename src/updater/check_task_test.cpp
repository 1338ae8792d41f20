/*
 * Tests check_task against a loopback server that serves a build published with the test key, once
 * over plain http and once over https. SetUp publishes the tree and routes every file to its own
 * path. Each test may then override single routes with a 404, a broken or re-signed document, or a
 * reply that never comes. It runs the task and expects exactly one CheckFinished through a Reports
 * sink. Some tests also read the server's request log to prove that a document was never fetched.
 */
#include "updater/check_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "manifest/documents.h"
#include "net/http_test_util.h"
#include "publisher.h"
#include "support/loopback_server.h"
#include "support/scratch.h"
#include "support/thread_limit.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::LoopbackServer;
using test::Reply;
using Kind = HostError::Kind;
using namespace std::chrono_literals;

// Collects what the task sends; the task must send exactly one report.
class Reports {
public:
    // The lock is needed because in the shutdown test the task thread calls this sink while the
    // test thread calls count().
    ReportSink sink() {
        return [this](Report r) {
            std::lock_guard lock(mutex_);
            reports_.push_back(std::move(r));
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return reports_.size();
    }
    // On a missing report this returns a placeholder with default HostErrors, so the calling test
    // can still run on after the failure is recorded.
    CheckFinished only() {
        std::lock_guard lock(mutex_);
        EXPECT_EQ(reports_.size(), 1u);
        if (reports_.size() != 1 || !std::holds_alternative<CheckFinished>(reports_[0])) {
            ADD_FAILURE() << "no CheckFinished";
            return CheckFinished{Err{HostError{}}, Err{HostError{}}, std::nullopt, false};
        }
        return std::get<CheckFinished>(reports_[0]);
    }

private:
    std::mutex mutex_;
    std::vector<Report> reports_;
};

// A build published with the test key and served by the loopback server, document by document,
// over plain http (local http allowed) or https (not allowed, as in the shipped launcher).
class CheckTask : public testing::TestWithParam<LoopbackServer::Tls> {
protected:
    // Publishes sequence 12, build 0.4.2, from two game files into tree(); local http is allowed
    // exactly when the server runs without TLS.
    void SetUp() override {
        auto pair = publisher::read_secret_key(fs::path(QUARN_SOURCE_DIR) /
                                               "tests/support/keys/test.secret");
        ASSERT_TRUE(pair);
        key_ = pair->secret_key;

        test::write_test_file(tmp_.path() / "game/Quarn.exe", "MZ game");
        test::write_test_file(tmp_.path() / "game/data/world.pak", std::string(3000, 'w'));
        publisher::PublishOptions options;
        options.game_files = tmp_.path() / "game";
        options.build = "0.4.2";
        options.sequence = 12;
        options.key = key_;
        options.exe = "Quarn.exe";
        ASSERT_TRUE(publisher::publish(options, tree()));

        server_ = std::make_unique<LoopbackServer>(LoopbackServer::Options{GetParam()});
        // Each regular file, the .sig files included, becomes a route of its own.
        for (const auto& entry : fs::recursive_directory_iterator(tree())) {
            if (entry.is_regular_file()) serve(entry.path());
        }
        host_ = std::make_shared<FileHost>(
            FileHost{test::url_of(server_->url("/")), pair->public_key, !tls()});
    }

    bool tls() const { return GetParam() != LoopbackServer::Tls::none; }
    fs::path tree() const { return tmp_.path() / "host"; }
    std::string doc(const char* path) const { return test::read_test_file(tree() / path); }

    void serve(const fs::path& file) {
        server_->route("/" + file.lexically_relative(tree()).generic_string(),
                       Reply::text(test::read_test_file(file)));
    }
    // Replaces a document and its signature by `body`, correctly signed.
    void publish_signed(const char* path, const std::string& body) {
        ASSERT_TRUE(publisher::write_signed(tree() / path, body, key_));
        serve(tree() / path);
        serve(tree() / (std::string(path) + ".sig"));
    }

    // check_task runs synchronously with its default shutdown token, which is never stopped. A
    // highest of 0 accepts the published sequence 12.
    CheckFinished run(std::uint64_t highest = 0, bool forced = false,
                      std::optional<std::chrono::milliseconds> limit = std::nullopt) {
        Reports reports;
        check_task(CheckRequest{limit, host_, reports.sink(), highest, forced});
        return reports.only();
    }

    // This holds every request the server saw during the test, across all runs.
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& r : server_->requests()) out.push_back(r.target);
        return out;
    }

    Latest published_latest() const { return *read_latest(doc("game/latest.json")); }
    // The manifest's file name follows the published sequence, 12.
    Manifest published_manifest() const { return *read_manifest(doc("game/manifests/12.json")); }

    test::TempFolder tmp_;
    Ed25519SecretKey key_;
    std::unique_ptr<LoopbackServer> server_;
    std::shared_ptr<FileHost> host_;
};

TEST_P(CheckTask, DeliversTheConfigTheBuildAndTheNotes) {
    for (bool forced : {false, true}) {
        // The forced run gets a limit that a completed check never comes near, even on a loaded
        // machine under the sanitizers: what the limit does is the subject of the tests below.
        const CheckFinished done = run(12, forced, forced ? std::optional(60s) : std::nullopt);
        ASSERT_TRUE(done.configResult);
        EXPECT_EQ(done.configResult->server, "play.quarn-game.net:7777");
        ASSERT_TRUE(done.updateResult);
        EXPECT_EQ(done.updateResult->first, published_latest());
        EXPECT_EQ(done.updateResult->second, published_manifest());
        ASSERT_TRUE(done.notes);
        EXPECT_EQ(done.notes, parse_notes(doc("game/notes.json")));
        EXPECT_EQ(done.forced, forced);
    }
}

// Only the config stage fails, with the 404 status; the later stages still fetch and verify their
// own documents.
TEST_P(CheckTask, AMissingConfigSignatureLeavesTheBuildAndNotes) {
    server_->route("/config.json.sig", Reply::text("gone", 404));
    const CheckFinished done = run();
    EXPECT_EQ(done.configResult.error(), HostError::http_status(404));
    EXPECT_TRUE(done.updateResult);
    EXPECT_TRUE(done.notes);
}

// 13 is above the published 12, so update_stage returns olderSequence before it fetches the
// manifest.
TEST_P(CheckTask, RefusesALatestBuildOlderThanTheHighestWithoutFetchingItsManifest) {
    const CheckFinished older = run(13);
    EXPECT_EQ(older.updateResult.error(), HostError::of(Kind::olderSequence));
    EXPECT_TRUE(older.configResult);
    EXPECT_TRUE(older.notes);
    for (const std::string& target : targets()) {
        EXPECT_EQ(target.find("manifests"), std::string::npos) << target;
    }
}

// This tests two forms of bad signature. A signature that is not UTF-8 is refused before
// verification. A body changed after signing, "0.4.2" becoming "1.4.2", fails verification. Both
// report badSignature.
TEST_P(CheckTask, RefusesBadSignaturesWhateverTheirForm) {
    server_->route("/config.json.sig", Reply::text("\xff\xfe\n"));  // not UTF-8
    std::string manifest = doc("game/manifests/12.json");
    manifest[manifest.find("0.4.2")] = '1';  // one byte changed after signing
    server_->route("/game/manifests/12.json", Reply::text(manifest));
    const CheckFinished done = run();
    EXPECT_EQ(done.configResult.error(), HostError::of(Kind::badSignature));
    EXPECT_EQ(done.updateResult.error(), HostError::of(Kind::badSignature));
    EXPECT_TRUE(done.notes);
}

// Both documents are re-signed, so their signatures pass and only the rules can reject them.
// "data/world.pak" (14 characters) becomes "../world.pak", which yields unsafePath with that path.
// The backend URL with a query yields invalid, not addressNotAllowed.
TEST_P(CheckTask, ReportsTheFirstDocumentRuleThatFails) {
    std::string manifest = doc("game/manifests/12.json");
    manifest.replace(manifest.find("data/world.pak"), 14, "../world.pak");
    publish_signed("game/manifests/12.json", manifest);
    publish_signed("config.json", R"({"backendUrl":"https://api.example/?x","server":"w:1"})");
    const CheckFinished done = run();
    EXPECT_EQ(done.configResult.error(), HostError::of(Kind::invalid));
    EXPECT_EQ(done.updateResult.error(), (HostError{Kind::unsafePath, "../world.pak", 0}));

    // Re-signing latest with the build "0.4" yields badBuild for the update stage.
    publish_signed("game/latest.json",
                   R"({"sequence":12,"build":"0.4","manifest":"game/manifests/12.json"})");
    EXPECT_EQ(run().updateResult.error(), (HostError{Kind::badBuild, "0.4", 0}));
}

// The backend is plain http on a loopback address, so it passes only on the Http run, where local
// http is allowed. The update result does not depend on it.
TEST_P(CheckTask, AcceptsAnHttpBackendOnlyWhereLocalHttpIsAllowed) {
    publish_signed("config.json", R"({"backendUrl":"http://127.0.0.1:8080/","server":"w:1"})");
    const CheckFinished done = run();
    if (tls()) {
        EXPECT_EQ(done.configResult.error(), HostError::of(Kind::addressNotAllowed));
    } else {
        ASSERT_TRUE(done.configResult);
        EXPECT_EQ(done.configResult->backendUrl, "http://127.0.0.1:8080/");
    }
    EXPECT_TRUE(done.updateResult);
}

TEST_P(CheckTask, NotesThatCannotBeHadAreLeftOutAndNothingElseChanges) {
    const CheckFinished good = run();
    Reply oversized = Reply::sized(8 * 1024 * 1024 + 1);
    // This tries three notes failures: a 404, a document with null builds, and a body just over 8
    // MiB. None of them changes the other two results.
    for (const Reply& notes : {Reply::text("", 404), Reply::text("{\"builds\":null}"), oversized}) {
        server_->route("/game/notes.json", notes);
        const CheckFinished done = run();
        EXPECT_FALSE(done.notes);
        EXPECT_EQ(done.configResult, good.configResult);
        EXPECT_EQ(done.updateResult, good.updateResult);
    }
}

// The config stage completes, then the update stage waits on latest until the 300 ms deadline
// stops it. fetch marks the check abandoned, so the verified config is dropped too.
TEST_P(CheckTask, AForcedCheckPastItsLimitDropsEverythingItHad) {
    // The config verifies at once; the latest build never comes.
    server_->route("/game/latest.json", Reply::never_answers());
    const auto start = std::chrono::steady_clock::now();
    const CheckFinished done = run(0, true, 300ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(done.configResult.error(), HostError::of(Kind::requestFailed));
    EXPECT_EQ(done.updateResult.error(), HostError::of(Kind::requestFailed));
    EXPECT_FALSE(done.notes);
    EXPECT_TRUE(done.forced);
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 10s);  // far below the client's own 30 s read timeout
    // Once the check is abandoned, notes_stage is skipped, so the notes are never requested.
    for (const std::string& target : targets()) {
        EXPECT_NE(target, "/game/notes.json");  // abandoned at once, not carried on
    }
}

// Without a limit no timer runs, so nothing ends the wait but the shutdown token.
TEST_P(CheckTask, AnOrdinaryCheckWaitsAndSendsNothingWhenItsRuntimeStops) {
    server_->route("/config.json", Reply::never_answers());
    Reports reports;
    std::jthread task([&](std::stop_token shutdown) {
        check_task(CheckRequest{std::nullopt, host_, reports.sink(), 0, false}, shutdown);
    });
    std::this_thread::sleep_for(1500ms);  // a forced check would long have given up
    EXPECT_EQ(reports.count(), 0u);
    const auto stop_at = std::chrono::steady_clock::now();
    // The stop_callback forwards this stop to the stages' source, fetch abandons the check, and
    // since shutdown is requested the task returns without calling the sink.
    task.request_stop();
    task.join();
    // Far below the client's own 30 s read timeout, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - stop_at, 10s);
    EXPECT_EQ(reports.count(), 0u);
}

// In a child that may start no thread: the forced check cannot start its timer, the ordinary
// one cannot build a client for any stage. Both still send exactly one report, of failures.
TEST_P(CheckTask, ReportsOnceWhenTheSystemRefusesEveryThread) {
    for (const bool forced : {true, false}) {
        SCOPED_TRACE(forced);
        // A child limited to one thread cannot start the forced check's timer or build any stage's
        // client. An empty code means the platform offers no such limit, and the test is skipped.
        const auto code = test::run_with_thread_limit(1, [&] {
            std::vector<Report> sent;
            const std::optional<std::chrono::milliseconds> limit =
                forced ? std::optional(4000ms) : std::nullopt;
            check_task(CheckRequest{limit, host_, [&](Report r) { sent.push_back(std::move(r)); },
                                    0, forced});
            if (sent.size() != 1) return 1;
            const auto* done = std::get_if<CheckFinished>(&sent[0]);
            if (!done) return 2;
            // The forced flag is still copied into the report, so each pass compares against its
            // own value.
            const CheckFinished failed{Err{HostError::of(Kind::requestFailed)},
                                       Err{HostError::of(Kind::requestFailed)}, std::nullopt,
                                       forced};
            return *done == failed ? 0 : 3;
        });
        if (!code) GTEST_SKIP() << test::kNoThreadLimit;
        EXPECT_EQ(*code, 0);
    }
    // Neither child reached the server: the forced run fetches nothing after its timer fails, and
    // the ordinary run has no client.
    EXPECT_TRUE(server_->requests().empty());
}

// This runs each test once per transport, named Http and Https.
INSTANTIATE_TEST_SUITE_P(Transports, CheckTask,
                         testing::Values(LoopbackServer::Tls::none, LoopbackServer::Tls::trusted),
                         [](const auto& info) {
                             return info.param == LoopbackServer::Tls::none ? "Http" : "Https";
                         });

}  // namespace
}  // namespace quarn
