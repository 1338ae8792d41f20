/*
 * Tests get_host_document against a loopback server, running each fixture case once over plain
 * http and once over https. The fixture points a FileHost at the server's "/files/" folder and
 * allows local http only in the plain run. Every fetch makes a fresh client with host_client from
 * that host's allowLocalHttp and hands both to get_host_document. The cases cover the whole body
 * and the User-Agent header, the 8 MiB cap, answers outside 200..299, the redirect limit, the
 * address rule on redirects, broken bodies, a missing server, and a client whose thread the system
 * refuses.
 */
#include "updater/host.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/http_test_util.h"
#include "support/loopback_server.h"
#include "support/thread_limit.h"

namespace quarn {
namespace {

using test::LoopbackServer;
using test::Reply;
using Kind = HostError::Kind;

// The same cases over plain http (with local http allowed) and over https with the test
// authority (with local http not allowed, as in the shipped launcher).
class GetHostDocument : public testing::TestWithParam<LoopbackServer::Tls> {
protected:
    void SetUp() override {
        server_ = std::make_unique<LoopbackServer>(LoopbackServer::Options{GetParam()});
        // allowLocalHttp is !tls(), so the plain run can reach the loopback over http, while the
        // https run keeps the launcher's refusal, which the redirect case below relies on.
        host_ = std::make_unique<FileHost>(
            FileHost{test::url_of(server_->url("/files/")), ed25519_generate().public_key, !tls()});
    }
    bool tls() const { return GetParam() != LoopbackServer::Tls::none; }

    Result<std::string, HostError> get(std::string_view path) {
        // EXPECT_TRUE rather than ASSERT_TRUE, because gtest's fatal assertions only compile
        // inside functions that return void.
        auto client = host_client(host_->allowLocalHttp);
        EXPECT_TRUE(client);
        return get_host_document(*client, *host_, path, {});
    }

    std::unique_ptr<LoopbackServer> server_;
    std::unique_ptr<FileHost> host_;
};

TEST_P(GetHostDocument, ReturnsTheWholeBodyAndSendsTheUserAgent) {
    server_->route("/files/config.json", Reply::text("{\"a\":1}\n"));
    auto body = get("config.json");
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, "{\"a\":1}\n");
    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("User-Agent"), "quarn-launcher");
}

// kCap is 8 * 1024 * 1024 = 8388608 bytes. The pieces are 1000 bytes, 64 KiB, and one piece larger
// than the whole body, so the cap must hold however the body is split: 8388608 bytes pass, and
// 8388609 are invalid.
TEST_P(GetHostDocument, KeepsAtMostEightMebibytesWhateverThePieceSize) {
    constexpr std::uint64_t kCap = 8 * 1024 * 1024;
    for (std::size_t piece : {std::size_t{1000}, std::size_t{64 * 1024}, std::size_t{kCap + 1}}) {
        server_->route("/files/exact", Reply::sized(kCap, piece));
        server_->route("/files/over", Reply::sized(kCap + 1, piece));
        auto exact = get("exact");
        ASSERT_TRUE(exact) << piece;
        EXPECT_EQ(exact->size(), kCap);
        // The body must also arrive unaltered, matching the server's pattern from offset 0.
        EXPECT_EQ(*exact, test::pattern_bytes(0, kCap));
        EXPECT_EQ(get("over").error(), HostError::of(Kind::invalid)) << piece;
    }
}

TEST_P(GetHostDocument, GivesTheStatusOfAnAnswerOutsideTwoHundred) {
    // 300 is refused even though it lies in the redirect range, since only 200..299 count as
    // answers. A 204 with no body is a success that yields an empty string.
    server_->route("/files/moved", Reply::text("", 300));
    server_->route("/files/empty", Reply::text("", 204));
    // Nothing is routed at "missing", so the server answers 404.
    EXPECT_EQ(get("missing").error(), HostError::http_status(404));
    EXPECT_EQ(get("moved").error(), HostError::http_status(300));
    auto empty = get("empty");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST_P(GetHostDocument, FollowsFourRedirectsAndRefusesTheFifth) {
    server_->route("/files/doc", Reply::text("found"));
    // r1 -> r2 -> r3 -> r4 -> r5 -> doc: starting at r1 takes five redirects, and starting at r2
    // takes four.
    for (int i = 1; i <= 5; ++i) {
        const std::string next = i == 5 ? "/files/doc" : "/files/r" + std::to_string(i + 1);
        server_->route("/files/r" + std::to_string(i), Reply::redirect(server_->url(next)));
    }
    auto four = get("r2");  // r2 -> r3 -> r4 -> r5 -> doc
    ASSERT_TRUE(four);
    EXPECT_EQ(*four, "found");
    // The fifth redirect is reported as addressNotAllowed, not as requestFailed.
    EXPECT_EQ(get("r1").error(), HostError::of(Kind::addressNotAllowed));
}

TEST_P(GetHostDocument, RefusesARedirectToAnAddressThatIsNotAllowed) {
    // A plain http target on the loopback is refused without local http, and any ftp target
    // always; the request never reaches it.
    const std::string http_target =
        "http://127.0.0.1:" + std::to_string(server_->port()) + "/files/doc";
    server_->route("/files/to-ftp", Reply::redirect("ftp://127.0.0.1/doc"));
    server_->route("/files/to-http", Reply::redirect(http_target));
    EXPECT_EQ(get("to-ftp").error(), HostError::of(Kind::addressNotAllowed));
    // Only the https run refuses local http; in the plain run this redirect would be followed.
    if (tls()) {
        EXPECT_EQ(get("to-http").error(), HostError::of(Kind::addressNotAllowed));
    }
}

TEST_P(GetHostDocument, ReportsABrokenBodyOrNoServerAsAFailedRequest) {
    // 100000 bytes in 1000-byte pieces, cut off after 5000, so the answer starts but the body
    // never arrives whole.
    Reply broken = Reply::sized(100000, 1000);
    broken.break_after = 5000;
    server_->route("/files/broken", broken);
    EXPECT_EQ(get("broken").error(), HostError::of(Kind::requestFailed));

    // Taken before the reset, because the server's url cannot be asked for afterwards.
    const std::string base = server_->url("/files/");
    server_.reset();  // nothing listens on the port any more
    host_->baseAddress = test::url_of(base);
    EXPECT_EQ(get("config.json").error(), HostError::of(Kind::requestFailed));
}

// Plain http to a local address is refused as the shipped launcher refuses it, before any
// request; the https cases above run with it refused already.
TEST(HostClient, RefusesAPathWhoseAddressIsNotAllowed) {
    LoopbackServer server;
    // allowLocalHttp is false here, so the plain http base on the loopback is refused.
    const FileHost host{test::url_of(server.url("/files/")), ed25519_generate().public_key, false};
    auto client = host_client(host.allowLocalHttp);
    ASSERT_TRUE(client);
    EXPECT_EQ(get_host_document(*client, host, "config.json", {}).error(),
              HostError::of(Kind::addressNotAllowed));
    // Refused before any request: the server saw nothing at all.
    EXPECT_TRUE(server.requests().empty());
}

TEST(HostClient, IsAFailedRequestWhenTheSystemRefusesItsThread) {
    // With one thread allowed, host_client cannot start its thread. The lambda returns 0 for the
    // expected requestFailed, 1 when a client was made anyway, and 2 for any other error.
    const auto code = test::run_with_thread_limit(1, [] {
        auto client = host_client(false);
        if (client) return 1;
        return client.error() == HostError::of(Kind::requestFailed) ? 0 : 2;
    });
    // No code means the limit could not be set here, so the case is skipped rather than failed.
    if (!code) GTEST_SKIP() << test::kNoThreadLimit;
    EXPECT_EQ(*code, 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, GetHostDocument,
                         testing::Values(LoopbackServer::Tls::none, LoopbackServer::Tls::trusted),
                         [](const auto& info) {
                             // Names the runs "Http" and "Https" in the test output.
                             return info.param == LoopbackServer::Tls::none ? "Http" : "Https";
                         });

}  // namespace
}  // namespace quarn
