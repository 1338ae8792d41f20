/*
 * Tests how HttpClient follows redirects through its redirect rule, against a LoopbackServer whose
 * routes answer with redirects. The fixture wraps each test's own allow function so that every
 * call of the rule is first recorded in hops_, as text, and then decided by that function. Each
 * test checks the final status, URL and body, along with what the server saw (requests, headers,
 * connections) and the hops the rule was shown.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/http_client.h"
#include "net/http_test_util.h"
#include "support/loopback_server.h"

namespace quarn::test {
namespace {

// What the redirect rule was shown: the target and the chain before it, as text.
struct Hop {
    std::string target;
    std::vector<std::string> chain;
};

class HttpRedirectTest : public ::testing::Test {
protected:
    // Records before asking allow, so a hop the rule refuses is still in hops_. The rule captures
    // this, so the client must not outlive the fixture.
    HttpClient client_with_rule(std::function<bool(const Url&, std::span<const Url>)> allow) {
        HttpClientOptions options = test_client_options();
        options.redirect_rule = [this, allow](const Url& target, std::span<const Url> chain) {
            Hop hop{target.href(), {}};
            for (const auto& u : chain) hop.chain.push_back(u.href());
            hops_.push_back(hop);
            return allow(target, chain);
        };
        return make_client(std::move(options));
    }

    LoopbackServer server_;
    // One entry per call of the rule, in the order the hops were made.
    std::vector<Hop> hops_;
};

TEST_F(HttpRedirectTest, FollowsEveryHopAndShowsTheRuleTheResolvedTargetAndTheChain) {
    server_.route("/a", Reply::redirect("/b", 302));
    server_.route("/b", Reply::redirect(server_.url("/c"), 301));
    server_.route("/c", Reply::redirect("d?x=1", 307));
    server_.route("/d?x=1", Reply::text("arrived"));
    auto client = client_with_rule([](const Url&, std::span<const Url>) { return true; });

    auto response = client.send({url_of(server_.url("/a")), {{"Range", "bytes=0-"}}}, {});
    ASSERT_TRUE(response) << to_string(response.error());
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(response->url().href(), server_.url("/d?x=1"));
    EXPECT_EQ(read_body(*response)->bytes, "arrived");

    ASSERT_EQ(hops_.size(), 3u);
    EXPECT_EQ(hops_[0].target, server_.url("/b"));
    EXPECT_EQ(hops_[0].chain, std::vector<std::string>{server_.url("/a")});
    EXPECT_EQ(hops_[1].target, server_.url("/c"));
    EXPECT_EQ(hops_[1].chain, (std::vector<std::string>{server_.url("/a"), server_.url("/b")}));
    EXPECT_EQ(hops_[2].target, server_.url("/d?x=1"));
    // The chain for the last hop is /a, /b and /c, so it has three entries.
    EXPECT_EQ(hops_[2].chain.size(), 3u);

    auto seen = server_.requests();
    // Four requests: /a, /b, /c and /d?x=1.
    ASSERT_EQ(seen.size(), 4u);
    for (const auto& r : seen) {
        EXPECT_EQ(r.header("Range"), std::optional<std::string>("bytes=0-")) << r.target;
    }
    EXPECT_EQ(server_.connections(), 1u) << "the hops share one kept-alive connection";
}

// The redirect announces a body and never sends it. Its body is not waited for: the next hop
// goes out at once, long before the read timeout would end the wait.
TEST_F(HttpRedirectTest, FollowsARedirectWithoutWaitingForItsBody) {
    Reply moved = Reply::redirect("/there", 302);
    moved.body_size = 1000;
    moved.generator = fill_pattern;
    moved.stall_after = 0;
    server_.route("/here", moved);
    server_.route("/there", Reply::text("arrived"));
    HttpClientOptions options = test_client_options();
    // A wait for the announced body would last until this limit, so a quick answer shows that the
    // client did not wait.
    options.read_timeout = std::chrono::seconds(2);
    options.redirect_rule = [](const Url&, std::span<const Url>) { return true; };
    auto client = make_client(std::move(options));

    auto response = client.send({url_of(server_.url("/here")), {}}, {});
    ASSERT_TRUE(response) << to_string(response.error());
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(read_body(*response)->bytes, "arrived");
}

TEST_F(HttpRedirectTest, FollowsEachRedirectStatusAndReturnsOtherThreeHundreds) {
    struct Case {
        int status;
        bool followed;
    };
    // 300 and 304 are three-hundreds that are not followed; the client returns them as they are,
    // with their own status.
    const Case cases[] = {{301, true}, {302, true},  {303, true}, {307, true},
                          {308, true}, {300, false}, {304, false}};
    server_.route("/target", Reply::text("target"));
    auto client = client_with_rule([](const Url&, std::span<const Url>) { return true; });
    for (const auto& c : cases) {
        std::string from = "/from/" + std::to_string(c.status);
        // Each status gets a route of its own, while every route leads to the one /target. This
        // lets a single client serve all the cases.
        server_.route(from, Reply::redirect("/target", c.status));
        auto response = client.send({url_of(server_.url(from)), {}}, {});
        ASSERT_TRUE(response) << c.status;
        EXPECT_EQ(response->status(), c.followed ? 200 : c.status);
    }
}

TEST_F(HttpRedirectTest, WithoutARuleTheRedirectItselfIsTheAnswer) {
    Reply moved = Reply::redirect("/elsewhere", 302);
    moved.body = "see elsewhere";
    server_.route("/moved", moved);
    auto client = make_client();
    auto response = client.send({url_of(server_.url("/moved")), {}}, {});
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status(), 302);
    EXPECT_EQ(response->header("Location"), std::optional<std::string_view>("/elsewhere"));
    EXPECT_EQ(read_body(*response)->bytes, "see elsewhere");
    // The Location is never fetched, so the server sees only the first request.
    EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(HttpRedirectTest, ARedirectWithoutLocationIsTheAnswer) {
    // A 302 that has no Location header; the rule is never asked.
    server_.route("/nowhere", Reply::text("", 302));
    auto client = client_with_rule([](const Url&, std::span<const Url>) { return true; });
    auto response = client.send({url_of(server_.url("/nowhere")), {}}, {});
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status(), 302);
    EXPECT_TRUE(hops_.empty());
}

TEST_F(HttpRedirectTest, ARefusedOrUnreadableTargetEndsTheRequestUnrequested) {
    server_.route("/refused", Reply::redirect("/forbidden"));
    // The bracket is never closed, so this Location cannot be parsed.
    server_.route("/garbled", Reply::redirect("http://[::1"));
    auto client = client_with_rule([](const Url& target, std::span<const Url>) {
        return target.href().find("forbidden") == std::string::npos;
    });

    for (const char* from : {"/refused", "/garbled"}) {
        auto response = client.send({url_of(server_.url(from)), {}}, {});
        ASSERT_FALSE(response) << from;
        EXPECT_EQ(response.error(), HttpError::redirectRefused) << from;
    }
    // The refused target never reaches the server.
    for (const auto& r : server_.requests()) EXPECT_NE(r.target, "/forbidden");
    // Only the /refused hop is shown to the rule.
    EXPECT_EQ(hops_.size(), 1u) << "an unreadable Location never reaches the rule";
}

TEST_F(HttpRedirectTest, ARuleThatCountsTheChainStopsTheFifthRedirect) {
    // /hop/N redirects to /hop/N+1 up to /hop/9, which answers.
    for (int n = 0; n < 9; ++n) {
        server_.route("/hop/" + std::to_string(n),
                      Reply::redirect("/hop/" + std::to_string(n + 1)));
    }
    server_.route("/hop/9", Reply::text("end"));
    // Allows a hop while the chain before it has at most four entries. From /hop/5, the hop to
    // /hop/9 has the chain /hop/5 to /hop/8, four entries, and is allowed. From /hop/4, that same
    // hop has five entries and is refused.
    auto client =
        client_with_rule([](const Url&, std::span<const Url> chain) { return chain.size() <= 4; });

    auto four = client.send({url_of(server_.url("/hop/5")), {}}, {});
    ASSERT_TRUE(four);
    EXPECT_EQ(read_body(*four)->bytes, "end");

    auto five = client.send({url_of(server_.url("/hop/4")), {}}, {});
    ASSERT_FALSE(five);
    EXPECT_EQ(five.error(), HttpError::redirectRefused);
    // The refused hop is the last one recorded, and its chain runs from /hop/4 to /hop/8.
    EXPECT_EQ(hops_.back().chain.size(), 5u);
}

}  // namespace
}  // namespace quarn::test
