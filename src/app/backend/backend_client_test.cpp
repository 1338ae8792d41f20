/*
 * Tests backend_get against a loopback server on this machine, routing paths to canned replies and
 * then inspecting the requests the server recorded. The fixture holds one server and a base
 * address under "/back/". Each test routes a path to a reply (sized, stalled, trickling, broken,
 * redirecting or silent) and expects the body or none. The tests that wait pass limits far above
 * the bound they assert on the elapsed time, so a pass shows that the refusal or stop came early
 * and did not come from a time limit running out.
 */
#include "app/backend/backend_client.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <thread>

#include "net/http_test_util.h"
#include "support/loopback_server.h"

namespace quarn {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;
using test::Reply;
using Clock = std::chrono::steady_clock;

// Short limits for the tests that wait for a time limit to pass; the others keep the defaults.
constexpr BackendTimeouts kShort{2s, 300ms};

class BackendGetTest : public testing::Test {
protected:
    // Passes a default stop token, which is never stopped, so only the time limits can end the
    // wait.
    std::optional<std::string> get(std::string_view path, BackendTimeouts timeouts = {}) {
        return backend_get(base_, path, {}, timeouts);
    }
    // Scans every request recorded since the server started, so it tells whether a target was ever
    // asked for in the whole test, not only in the last call.
    bool was_requested(std::string_view target) const {
        for (const auto& r : server_.requests()) {
            if (r.target == target) return true;
        }
        return false;
    }

    LoopbackServer server_;
    // Members start in the order they are declared, so server_ already exists when its address is
    // taken here; declaring base_ first would read from a server not yet built.
    Url base_ = test::url_of(server_.url("/back/"));
};

TEST_F(BackendGetTest, JoinsThePathOntoTheAddressWithOneSlashAndSendsNoUserAgent) {
    struct Case {
        std::string base;
        const char* target;
    };
    // Trailing slashes are trimmed and one is added: "/back///" gives "/back" + "/" + "api/status"
    // = "/back/api/status", and an empty path goes to the server root.
    const std::array cases{
        Case{server_.url("/back/"), "/back/api/status"},
        Case{server_.url("/back///"), "/back/api/status"},
        Case{server_.url("/back"), "/back/api/status"},
        Case{server_.url(""), "/api/status"},
    };
    server_.route("/back/api/status", Reply::text("{\"online\":false}"));
    server_.route("/api/status", Reply::text("{\"online\":false}"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        // The count before each call lets the test check that the call made exactly one new
        // request.
        const std::size_t before = server_.requests().size();
        EXPECT_EQ(backend_get(test::url_of(c.base), "api/status", {}),
                  std::optional<std::string>("{\"online\":false}"));
        const auto requests = server_.requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().method, "GET");
        EXPECT_EQ(requests.back().target, c.target);
        EXPECT_EQ(requests.back().header("User-Agent"), std::nullopt);
    }
}

TEST_F(BackendGetTest, KeepsABodyOfExactly256KiBAndRefusesOneByteMore) {
    for (bool announced : {true, false}) {
        // The third size is one byte above the limit, so the size check runs both part way through
        // the body and on its first piece.
        for (std::size_t piece : {std::size_t{1000}, std::size_t{64 * 1024}, kMaxBackendBody + 1}) {
            SCOPED_TRACE(testing::Message() << "announced " << announced << ", piece " << piece);
            Reply exact = Reply::sized(kMaxBackendBody, piece);
            Reply over = Reply::sized(kMaxBackendBody + 1, piece);
            // With the length announced, the refusal comes from the head; without it, only the
            // count kept while reading can refuse the body.
            exact.content_length = over.content_length = announced;
            server_.route("/back/exact", exact);
            server_.route("/back/over", over);
            EXPECT_EQ(get("exact"), test::pattern_bytes(0, kMaxBackendBody));
            EXPECT_EQ(get("over"), std::nullopt);
        }
    }
}

TEST_F(BackendGetTest, RefusesAnAnnouncedOversizedBodyBeforeReadingIt) {
    // The head announces one byte too many and then the body never comes: reading it would
    // wait for the time limit.
    Reply reply = Reply::sized(kMaxBackendBody + 1);
    // The body never comes, and the limits below are 30 s, so finishing within 15 s shows that the
    // announced length alone was refused.
    reply.stall_after = 0;
    server_.route("/back/big", reply);
    const auto start = Clock::now();
    EXPECT_EQ(get("big", {30s, 30s}), std::nullopt);
    EXPECT_LT(test::ms_since(start), 15000) << "the body was waited for";
}

TEST_F(BackendGetTest, RefusesEveryStatusButTwoHundred) {
    // Other 2xx codes are refused too; 204 is given an empty body.
    for (int status : {201, 203, 204, 206, 299, 400, 404, 500, 503}) {
        SCOPED_TRACE(status);
        server_.route("/back/api/status", Reply::text(status == 204 ? "" : "{}", status));
        EXPECT_EQ(get("api/status"), std::nullopt);
    }
    EXPECT_EQ(get("not-routed"), std::nullopt);  // 404
}

TEST_F(BackendGetTest, ReturnsNoneForARedirectAndNeverFetchesItsTarget) {
    server_.route("/target", Reply::text("{}"));
    for (int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        server_.route("/back/api/news", Reply::redirect(server_.url("/target"), status));
        EXPECT_EQ(get("api/news"), std::nullopt);
    }
    // Checked after all five codes, so no redirect status led to its target being fetched.
    EXPECT_FALSE(was_requested("/target"));
}

TEST_F(BackendGetTest, GivesNoneWhenTheAnswerIsSlowSilentOrBroken) {
    Reply trickle = Reply::sized(1000, 100);
    trickle.piece_interval = 60ms;  // more than half a second in all, beyond the overall limit
    Reply stall = Reply::sized(2000, 100);
    stall.stall_after = 500;
    Reply broken = Reply::sized(2000, 100);
    broken.break_after = 500;
    server_.route("/back/trickle", trickle);
    server_.route("/back/stall", stall);
    server_.route("/back/silent", Reply::never_answers());
    server_.route("/back/broken", broken);
    for (const char* path : {"trickle", "stall", "silent", "broken"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(get(path, kShort), std::nullopt);
    }
    // The same trickle within the limit is read whole.
    EXPECT_EQ(get("trickle", {2s, 30s}), test::pattern_bytes(0, 1000));
}

TEST_F(BackendGetTest, GivesNoneWhenNothingAnswersOrTheAddressIsNoWebAddress) {
    std::string closed;
    {
        // The server is gone when this block ends, so its address is tried with that server no
        // longer answering.
        LoopbackServer gone;
        closed = gone.url("/");
    }
    for (const std::string& base :
         {closed, std::string("file:///etc/"), std::string("ftp://127.0.0.1/")}) {
        SCOPED_TRACE(base);
        EXPECT_EQ(backend_get(test::url_of(base), "api/status", {}, kShort), std::nullopt);
    }
}

TEST_F(BackendGetTest, AStopEndsTheWaitAtOnce) {
    server_.route("/back/silent", Reply::never_answers());
    std::stop_source stop;
    // The stop is sent only once the server has seen the request, so it cuts a wait already under
    // way; the thread's own token ends the loop if the test finishes first.
    std::jthread stopper([&](std::stop_token done) {
        while (!done.stop_requested() && !was_requested("/back/silent")) {
            std::this_thread::sleep_for(5ms);
        }
        stop.request_stop();
    });
    const auto start = Clock::now();
    EXPECT_EQ(backend_get(base_, "silent", stop.get_token(), {30s, 30s}), std::nullopt);
    EXPECT_LT(test::ms_since(start), 15000) << "the stop did not cut the wait short";
}

TEST(BackendGetOverHttpsTest, TrustsTheBuiltInRoots) {
    // The same route is served under both certificate modes; only the trusted one may give a body.
    for (auto tls : {LoopbackServer::Tls::trusted, LoopbackServer::Tls::untrusted}) {
        LoopbackServer server(LoopbackServer::Options{tls});
        server.route("/api/news", Reply::text("{\"posts\":[]}"));
        // A TLS handshake under sanitizers on a busy machine may be slow: generous limits.
        auto body = backend_get(test::url_of(server.url("/")), "api/news", {}, {60s, 60s});
        if (tls == LoopbackServer::Tls::trusted) {
            EXPECT_EQ(body, std::optional<std::string>("{\"posts\":[]}"));
        } else {
            EXPECT_EQ(body, std::nullopt);
        }
    }
}

}  // namespace
}  // namespace quarn
