#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "net/http_client.h"
#include "net/http_test_util.h"
#include "support/loopback_server.h"
#include "support/unanswered_port.h"

namespace quarn::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

HttpClientOptions with_timeouts(std::chrono::milliseconds read,
                                std::optional<std::chrono::milliseconds> overall = {}) {
    HttpClientOptions options = test_client_options();
    options.read_timeout = read;
    options.overall_timeout = overall;
    return options;
}

TEST(HttpTimeoutTest, AHeadThatNeverComesEndsAtTheReadTimeout) {
    LoopbackServer server;
    server.route("/silent", Reply::never_answers());
    auto client = make_client(with_timeouts(300ms));
    auto start = Clock::now();
    auto response = client.send({url_of(server.url("/silent")), {}}, {});
    auto took = ms_since(start);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), HttpError::timeout);
    EXPECT_GE(took, 300);
}

// The handshake alone takes most of the read timeout, and the head then takes most of it again:
// the head is on time, because its wait starts once the connection is ready. The connect
// timeout is what bounds the handshake.
TEST(HttpTimeoutTest, TheHeadsReadTimeoutStartsOnceTheConnectionIsReady) {
    LoopbackServer::Options slow_handshake{LoopbackServer::Tls::trusted};
    slow_handshake.handshake_delay = 1200ms;
    LoopbackServer server(slow_handshake);
    Reply late = Reply::text("on time");
    late.head_delay = 900ms;
    server.route("/late", late);
    auto client = make_client(with_timeouts(1500ms));

    auto response = client.send({url_of(server.url("/late")), {}}, {});
    ASSERT_TRUE(response) << to_string(response.error());
    EXPECT_EQ(read_body(*response)->bytes, "on time");
}

TEST(HttpTimeoutTest, APieceThatNeverComesEndsAtTheReadTimeout) {
    LoopbackServer server;
    Reply reply = Reply::sized(10000, 500);
    reply.stall_after = 2000;
    server.route("/stall", reply);
    auto client = make_client(with_timeouts(300ms));
    auto response = client.send({url_of(server.url("/stall")), {}}, {});
    ASSERT_TRUE(response);
    auto start = Clock::now();
    auto body = read_body(*response);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), HttpError::timeout);
    EXPECT_GE(ms_since(start), 300);
}

TEST(HttpTimeoutTest, TimeTheConsumerSpendsBetweenPullsIsNoReadTimeout) {
    LoopbackServer server;
    server.route("/file", Reply::sized(200000, 20000));
    auto client = make_client(with_timeouts(300ms));
    auto response = client.send({url_of(server.url("/file")), {}}, {});
    ASSERT_TRUE(response);
    std::string bytes;
    for (int pulls = 0;; ++pulls) {
        auto piece = response->next_piece({});
        ASSERT_TRUE(piece) << to_string(piece.error());
        if (piece->empty()) break;
        bytes += *piece;
        // Throttling, as under a speed limit: far longer than the read timeout.
        if (pulls < 2) std::this_thread::sleep_for(600ms);
    }
    EXPECT_EQ(bytes, pattern_bytes(0, 200000));
}

TEST(HttpTimeoutTest, TheOverallLimitCoversTheWholeBodyEvenWhilePiecesKeepComing) {
    LoopbackServer server;
    Reply reply = Reply::sized(20000, 1000);
    reply.piece_interval = 100ms;  // two seconds in all, each piece well within the read timeout
    server.route("/slow", reply);
    auto client = make_client(with_timeouts(1000ms, 600ms));
    auto start = Clock::now();
    auto response = client.send({url_of(server.url("/slow")), {}}, {});
    ASSERT_TRUE(response);
    auto body = read_body(*response);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), HttpError::timeout);
    EXPECT_GE(ms_since(start), 600);
    EXPECT_LT(ms_since(start), 1900) << "the body ran to its end";
}

TEST(HttpTimeoutTest, AConnectionThatIsNeverAcceptedEndsAtTheConnectTimeout) {
    UnansweredPort peer;
    HttpClientOptions options;
    options.connect_timeout = 300ms;
    auto client = make_client(options);
    auto start = Clock::now();
    auto response =
        client.send({url_of("http://127.0.0.1:" + std::to_string(peer.port()) + "/"), {}}, {});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), HttpError::timeout);
    // The connect timeout is curl's own, kept in whole milliseconds: it may end the attempt in
    // the last millisecond before the limit.
    EXPECT_GE(ms_since(start), 299);
}

TEST(HttpTimeoutTest, AClosedPortIsAConnectFailure) {
    std::uint16_t port;
    {
        LoopbackServer gone;
        port = gone.port();
    }
    auto client = make_client();
    auto response = client.send({url_of("http://127.0.0.1:" + std::to_string(port) + "/"), {}}, {});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), HttpError::connectFailed);
}

}  // namespace
}  // namespace quarn::test
