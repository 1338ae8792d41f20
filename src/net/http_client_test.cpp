#include "net/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

#include "net/http_test_util.h"
#include "support/loopback_server.h"
#include "support/thread_limit.h"

namespace quarn::test {
namespace {

using namespace std::chrono_literals;
using Tls = LoopbackServer::Tls;
using Clock = std::chrono::steady_clock;

// The behaviours that must hold alike over http and https.
class HttpClientTest : public ::testing::TestWithParam<Tls> {
protected:
    void SetUp() override {
        server_ = std::make_unique<LoopbackServer>(LoopbackServer::Options{GetParam()});
    }

    HttpRequest request(const std::string& target, std::vector<HttpHeader> headers = {}) {
        return {url_of(server_->url(target)), std::move(headers)};
    }

    std::unique_ptr<LoopbackServer> server_;
};

INSTANTIATE_TEST_SUITE_P(OverHttpAndHttps, HttpClientTest,
                         ::testing::Values(Tls::none, Tls::trusted), [](const auto& info) {
                             return info.param == Tls::none ? "http" : "https";
                         });

TEST_P(HttpClientTest, ReturnsTheHeadThenTheBodyPieceByPiece) {
    // More than the transfer keeps waiting for its consumer, so it comes in several pieces.
    constexpr std::size_t kSize = 4 << 20;
    server_->route("/file", Reply::sized(kSize, 10000));
    HttpClientOptions options = test_client_options();
    options.user_agent = "quarn-launcher";
    auto client = make_client(options);

    auto response = client.send(request("/file"), {});
    ASSERT_TRUE(response) << to_string(response.error());
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(response->header("content-LENGTH"), std::optional<std::string_view>("4194304"));
    EXPECT_EQ(response->url().href(), server_->url("/file"));
    auto body = read_body(*response);
    ASSERT_TRUE(body) << to_string(body.error());
    EXPECT_EQ(body->bytes, pattern_bytes(0, kSize));
    EXPECT_GT(body->pieces, 1u);
    // The end stays the end.
    auto again = response->next_piece({});
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());

    auto seen = server_->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].header("User-Agent"), std::optional<std::string>("quarn-launcher"));
}

TEST_P(HttpClientTest, SendsExtraHeadersAndReadsARange) {
    Reply reply = Reply::sized(5000);
    reply.honour_range = true;
    server_->route("/file", reply);
    auto client = make_client();

    auto response = client.send(request("/file", {{"Range", "bytes=1200-"}}), {});
    ASSERT_TRUE(response) << to_string(response.error());
    EXPECT_EQ(response->status(), 206);
    EXPECT_EQ(response->header("Content-Range"),
              std::optional<std::string_view>("bytes 1200-4999/5000"));
    auto body = read_body(*response);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->bytes, pattern_bytes(1200, 3800));

    auto past_end = client.send(request("/file", {{"Range", "bytes=5000-"}}), {});
    ASSERT_TRUE(past_end);
    EXPECT_EQ(past_end->status(), 416);

    // A server that ignores ranges answers with the whole body.
    server_->route("/whole", Reply::sized(5000));
    auto whole = client.send(request("/whole", {{"Range", "bytes=1200-"}}), {});
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status(), 200);
    EXPECT_EQ(read_body(*whole)->bytes, pattern_bytes(0, 5000));

    auto seen = server_->requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].header("Range"), std::optional<std::string>("bytes=1200-"));
    EXPECT_FALSE(seen[0].header("User-Agent")) << "no User-Agent was configured";
}

TEST_P(HttpClientTest, ReturnsEveryStatusWithItsBody) {
    struct Case {
        int status;
        std::string body;
    };
    const Case cases[] = {{404, "missing"}, {300, "choose"}, {204, ""}, {500, "oops"}};
    auto client = make_client();
    for (const auto& c : cases) {
        std::string target = "/status/" + std::to_string(c.status);
        server_->route(target, Reply::text(c.body, c.status));
        auto response = client.send(request(target), {});
        ASSERT_TRUE(response) << c.status;
        EXPECT_EQ(response->status(), c.status);
        auto body = read_body(*response);
        ASSERT_TRUE(body) << c.status;
        EXPECT_EQ(body->bytes, c.body);
    }
}

TEST_P(HttpClientTest, ReusesOneConnectionForOneHundredSequentialRequests) {
    server_->route("/doc", Reply::sized(3000));
    auto client = make_client();
    for (int i = 0; i < 100; ++i) {
        auto response = client.send(request("/doc"), {});
        ASSERT_TRUE(response) << i;
        ASSERT_TRUE(read_body(*response)) << i;
    }
    EXPECT_EQ(server_->requests().size(), 100u);
    EXPECT_LE(server_->connections(), 2u);
}

TEST_P(HttpClientTest, ParallelRequestsFromSeveralThreadsReuseConnections) {
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    server_->route("/doc", Reply::sized(20000, 4096));
    auto client = make_client();
    std::atomic<int> good{0};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < kEach; ++i) {
                    auto response = client.send(request("/doc"), {});
                    if (!response) continue;
                    auto body = read_body(*response);
                    if (body && body->bytes == pattern_bytes(0, 20000)) ++good;
                }
            });
        }
    }
    EXPECT_EQ(good.load(), kThreads * kEach);
    // Each thread needs a connection of its own at most; a few spares may open when requests
    // overlap in their handover, but nowhere near one per request.
    EXPECT_LE(server_->connections(), std::size_t{2 * kThreads});
}

TEST_P(HttpClientTest, ABodyThatBreaksOffIsABrokenBody) {
    Reply reply = Reply::sized(100000, 1000);
    reply.break_after = 30000;
    server_->route("/cut", reply);
    auto client = make_client();

    auto response = client.send(request("/cut"), {});
    ASSERT_TRUE(response);
    auto body = read_body(*response);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), HttpError::brokenBody);
    auto again = response->next_piece({});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), HttpError::brokenBody);

    // The client goes on working.
    server_->route("/ok", Reply::text("fine"));
    auto next = client.send(request("/ok"), {});
    ASSERT_TRUE(next);
    EXPECT_EQ(read_body(*next)->bytes, "fine");
}

TEST_P(HttpClientTest, ABodyWithoutLengthEndsWhenTheConnectionCloses) {
    Reply reply = Reply::sized(50000, 7000);
    reply.content_length = false;
    server_->route("/stream", reply);
    auto client = make_client();
    auto response = client.send(request("/stream"), {});
    ASSERT_TRUE(response);
    auto body = read_body(*response);
    ASSERT_TRUE(body) << to_string(body.error());
    EXPECT_EQ(body->bytes, pattern_bytes(0, 50000));
}

TEST_P(HttpClientTest, CancellingTheWaitForAHeadEndsItAtOnce) {
    server_->route("/silent", Reply::never_answers());
    auto client = make_client();
    std::stop_source stop;
    Clock::time_point stopped_at;
    std::jthread canceller([&] {
        // Stop only once the request has arrived, so the wait is surely one for the head.
        while (server_->requests().empty()) std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(100ms);
        stopped_at = Clock::now();
        stop.request_stop();
    });
    auto response = client.send(request("/silent"), stop.get_token());
    auto took = ms_since(stopped_at);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), HttpError::cancelled);
    EXPECT_LT(took, 500);
    std::cout << "cancelled wait for a head ended " << took << " ms after the stop\n";
}

TEST_P(HttpClientTest, CancellingTheWaitForAPieceEndsItAtOnce) {
    Reply reply = Reply::sized(100000, 1000);
    reply.stall_after = 5000;
    server_->route("/stall", reply);
    auto client = make_client();
    auto response = client.send(request("/stall"), {});
    ASSERT_TRUE(response);

    std::stop_source stop;
    Clock::time_point stopped_at;
    std::jthread canceller([&] {
        std::this_thread::sleep_for(200ms);
        stopped_at = Clock::now();
        stop.request_stop();
    });
    std::size_t received = 0;
    Result<std::string, HttpError> piece = std::string();
    while ((piece = response->next_piece(stop.get_token())) && !piece->empty()) {
        received += piece->size();
    }
    auto took = ms_since(stopped_at);
    ASSERT_FALSE(piece);
    EXPECT_EQ(piece.error(), HttpError::cancelled);
    EXPECT_EQ(received, 5000u);
    EXPECT_LT(took, 500);
    std::cout << "cancelled wait for a piece ended " << took << " ms after the stop\n";
}

// A consumer slower than its connection always finds bytes waiting; a stop must still end its
// next pull rather than let it read on to the end of the body.
TEST_P(HttpClientTest, AStopEndsThePullEvenWhileBytesWait) {
    server_->route("/big", Reply::sized(8 << 20, 64 * 1024));
    auto client = make_client();
    auto response = client.send(request("/big"), {});
    ASSERT_TRUE(response);
    std::stop_source stop;
    std::string piece;
    auto first = response->next_piece(piece, stop.get_token());
    ASSERT_TRUE(first && *first);
    std::this_thread::sleep_for(100ms);  // the transfer fills up meanwhile
    stop.request_stop();
    auto next = response->next_piece(piece, stop.get_token());
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error(), HttpError::cancelled);
    EXPECT_TRUE(piece.empty());
    // The response has ended: the same error comes back without a stop.
    auto again = response->next_piece(piece, {});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), HttpError::cancelled);
}

// One string passed to every pull takes a long body whole and in order, and a request's
// read-ahead bounds what each pull hands over while the consumer lags behind.
TEST_P(HttpClientTest, PullsIntoOneStringAndKeepsToTheReadAheadAskedFor) {
    constexpr std::size_t kSize = 3 << 20;
    server_->route("/big", Reply::sized(kSize, 64 * 1024));
    auto client = make_client();
    struct Case {
        std::size_t read_ahead;
        std::size_t largest_allowed;
    } const cases[] = {{0, 1 << 20}, {20 * 1024, 20 * 1024}, {1, 16 * 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.read_ahead);
        HttpRequest r = request("/big");
        r.read_ahead = c.read_ahead;
        auto response = client.send(r, {});
        ASSERT_TRUE(response);
        std::string piece;
        std::string body;
        std::size_t largest = 0;
        for (int pulls = 0;; ++pulls) {
            auto more = response->next_piece(piece, {});
            ASSERT_TRUE(more);
            if (!*more) break;
            largest = std::max(largest, piece.size());
            body += piece;
            // A consumer that lags behind now and then, so that bytes wait for it.
            if (pulls % 8 == 0) std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(piece.empty());
        EXPECT_TRUE(body == pattern_bytes(0, kSize)) << body.size();
        EXPECT_LE(largest, c.largest_allowed);
    }
}

TEST_P(HttpClientTest, AStopRequestedBeforehandSendsNothing) {
    server_->route("/doc", Reply::text("x"));
    auto client = make_client();
    std::stop_source stop;
    stop.request_stop();
    auto response = client.send(request("/doc"), stop.get_token());
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), HttpError::cancelled);
    EXPECT_TRUE(server_->requests().empty());
}

// The most bytes that the system may buffer in one loopback connection: the receiver's buffer
// grows up to the largest size in tcp_rmem and the sender's up to the largest in tcp_wmem, and
// machines set these apart (from 4 MiB to 32 MiB and more).
std::uint64_t socket_buffers_limit() {
    const auto largest = [](const char* file) -> std::uint64_t {
        std::ifstream in(file);
        std::uint64_t least = 0, initial = 0, most = 0;
        if (in >> least >> initial >> most) return most;
        return 32ull << 20;
    };
    return largest("/proc/sys/net/ipv4/tcp_rmem") + largest("/proc/sys/net/ipv4/tcp_wmem");
}

TEST_P(HttpClientTest, ASlowConsumerHoldsBackTheTransferInsteadOfBuffering) {
    // Without back-pressure curl would read all of this into memory while the consumer waits;
    // with it, the server stays blocked once the socket buffers are full. What may be produced
    // meanwhile: the socket buffers, and a few MiB of the client's and the server's own.
    const std::uint64_t held_at_most = socket_buffers_limit() + (8ull << 20);
    const std::uint64_t kSize = 2 * held_at_most;
    std::atomic<std::uint64_t> produced{0};
    Reply reply;
    reply.body_size = kSize;
    reply.piece_size = 64 * 1024;
    reply.generator = [&](std::uint64_t offset, std::span<char> out) {
        fill_pattern(offset, out);
        produced = offset + out.size();
    };
    server_->route("/big", reply);
    auto client = make_client();
    auto response = client.send(request("/big"), {});
    ASSERT_TRUE(response);
    auto first = response->next_piece({});
    ASSERT_TRUE(first);
    // Wait until the server stalls, or has produced more than the buffers could hold.
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    for (std::uint64_t before = produced.load();;) {
        std::this_thread::sleep_for(200ms);
        const std::uint64_t now = produced.load();
        if (now == before || now >= held_at_most) break;
        if (std::chrono::steady_clock::now() > give_up) break;
        before = now;
    }
    EXPECT_LT(produced.load(), held_at_most) << "the body was read ahead while nobody pulled";

    std::uint64_t total = first->size();
    for (;;) {
        auto piece = response->next_piece({});
        ASSERT_TRUE(piece);
        if (piece->empty()) break;
        total += piece->size();
    }
    EXPECT_EQ(total, kSize);
}

TEST(HttpClientSettingsTest, RefusesLineBreaksInTheUserAgentAndInHeaders) {
    HttpClientOptions bad;
    bad.user_agent = "quarn\r\nX-Injected: 1";
    auto refused = HttpClient::create(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), HttpError::failed);

    LoopbackServer server;
    server.route("/doc", Reply::text("x"));
    auto client = make_client();
    const std::vector<HttpHeader> bad_headers[] = {
        {{"Range", "bytes=0-\r\nX-Injected: 1"}},
        {{"Bad Name", "v"}},
        {{"", "v"}},
        {{"X", std::string("a\0b", 3)}},
    };
    for (const auto& headers : bad_headers) {
        auto response = client.send({url_of(server.url("/doc")), headers}, {});
        ASSERT_FALSE(response) << headers[0].name;
        EXPECT_EQ(response.error(), HttpError::failed);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClientSettingsTest, SendsAHeaderWithAnEmptyValue) {
    LoopbackServer server;
    server.route("/doc", Reply::text("x"));
    auto client = make_client();
    auto response = client.send({url_of(server.url("/doc")), {{"X-Empty", ""}}}, {});
    ASSERT_TRUE(response);
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("X-Empty"), std::optional<std::string>(""));
}

TEST(HttpClientSettingsTest, RefusesSchemesOtherThanHttpAndHttps) {
    auto client = make_client();
    for (const char* address : {"ftp://127.0.0.1/x", "file:///etc/passwd"}) {
        auto response = client.send({url_of(address), {}}, {});
        ASSERT_FALSE(response) << address;
        EXPECT_EQ(response.error(), HttpError::failed) << address;
    }
}

TEST(HttpClientSettingsTest, DroppingAResponseHalfReadLeavesTheClientUsable) {
    LoopbackServer server;
    server.route("/big", Reply::sized(8 << 20));
    server.route("/small", Reply::text("small"));
    auto client = make_client();
    {
        auto response = client.send({url_of(server.url("/big")), {}}, {});
        ASSERT_TRUE(response);
        ASSERT_TRUE(response->next_piece({}));
    }
    auto next = client.send({url_of(server.url("/small")), {}}, {});
    ASSERT_TRUE(next);
    EXPECT_EQ(read_body(*next)->bytes, "small");
    EXPECT_EQ(server.connections(), 2u) << "a connection with a body half read is not reused";
}

// A child that may have no thread besides itself: the client's own thread cannot start, and
// creating the client says so instead of throwing.
TEST(HttpClientSettingsTest, AClientWhoseThreadTheSystemRefusesIsAFailure) {
    const auto code = run_with_thread_limit(1, [] {
        auto client = HttpClient::create(test_client_options());
        if (client) return 1;
        return client.error() == HttpError::failed ? 0 : 2;
    });
    if (!code) GTEST_SKIP() << kNoThreadLimit;
    EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace quarn::test
