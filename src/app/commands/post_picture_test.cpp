/*
 * Tests post_picture against a loopback HTTP server that records its requests. They cover the data
 * address for each allowed type, the Content-Type rule on its own and through real answers, status
 * and redirect handling, and the size limit. They also cover which addresses are fetched,
 * connection failures, and how the cache answers, keeps failures and empties itself. The fixture
 * publishes snapshots into latest_ and hands post_picture a callable that copies it, so each test
 * decides what is published and when.
 */
#include "app/commands/post_picture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base64.h"
#include "net/http_test_util.h"
#include "support/loopback_server.h"

namespace quarn {
namespace {

using test::HeaderList;
using test::LoopbackServer;
using test::Reply;
using Entry = PictureCache::Entry;

// Only id and imageUrl matter to post_picture; the title and time just fill the post.
Post post(std::string id, std::optional<std::string> image) {
    Post p;
    p.id = std::move(id);
    p.title = "Patch day";
    p.publishedAt = "2024-05-01T10:00:00Z";
    p.imageUrl = std::move(image);
    return p;
}

// A reply carrying a single Content-Type field, so the type under test is the only one.
Reply picture(std::string type, std::string body, int status = 200) {
    Reply r = Reply::text(std::move(body), status);
    r.headers = {{"Content-Type", std::move(type)}};
    return r;
}

class PostPictureTest : public testing::Test {
protected:
    // The news goes in as a shared list; the next ask sees it because the callable copies latest_
    // at call time.
    void publish(std::vector<Post> posts) {
        Snapshot snapshot;
        snapshot.news = std::make_shared<const std::vector<Post>>(std::move(posts));
        latest_ = std::move(snapshot);
    }
    // Each call goes through the command the way the shell uses it, with the fixture's cache kept
    // across calls.
    std::optional<std::string> ask(std::string_view id) {
        return post_picture(
            id, [this] { return latest_; }, cache_);
    }
    // Publishes one post with this picture address and asks for its picture.
    std::optional<std::string> picture_at(const std::string& address) {
        publish({post("p", address)});
        return ask("p");
    }
    // Counts the recorded requests for one target, so a test can tell a fetch from a cache answer.
    std::size_t requests_for(std::string_view target) const {
        std::size_t n = 0;
        for (const auto& r : server_.requests()) n += r.target == target ? 1 : 0;
        return n;
    }

    // Members are built in order, so the server is up before the cache and snapshot exist and is
    // destroyed last.
    LoopbackServer server_;
    PictureCache cache_;
    std::optional<Snapshot> latest_;
};

TEST_F(PostPictureTest, AnswersEachAllowedTypeAsADataAddressAfterAPlainGet) {
    struct Case {
        const char* type;
        std::string body;
        const char* answer;
    };
    const std::array cases{
        Case{"image/png", "\x89PNG\r\n\x1a\n", "data:image/png;base64,iVBORw0KGgo="},
        Case{"image/jpeg", "\xff\xd8\xff", "data:image/jpeg;base64,/9j/"},
        Case{"image/webp", "RIFF", "data:image/webp;base64,UklGRg=="},
        Case{"image/gif", "GIF89a", "data:image/gif;base64,R0lGODlh"},
        Case{"image/gif", "\xfb\xef", "data:image/gif;base64,++8="},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.answer);
        // A new target for each case keeps the cache from answering, so each case adds exactly one
        // request.
        const std::string target = "/pictures/" + std::to_string(i);
        server_.route(target, picture(c.type, c.body));
        const std::string address = server_.url(target);

        EXPECT_EQ(picture_at(address), std::optional<std::string>(c.answer));
        // The success is cached under the address as given.
        EXPECT_EQ(cache_.lookup(address), std::optional<Entry>(c.answer));
        const auto requests = server_.requests();
        ASSERT_EQ(requests.size(), i + 1);
        EXPECT_EQ(requests.back().method, "GET");
        EXPECT_EQ(requests.back().target, target);
        // A plain GET carries no User-Agent field.
        EXPECT_EQ(requests.back().header("User-Agent"), std::nullopt);
    }
}

// The rule for a Content-Type value, on its own; the test below sends the same kinds of value
// through a real answer.
TEST(PictureTypeOf, TakesTheVisibleTextBeforeTheFirstSemicolonTrimmedAndLowerCased) {
    struct Case {
        std::string value;
        std::optional<std::string> type;
    };
    // A comma is no separator and an inner space is kept, so those values are refused; DEL, CR,
    // NUL and non-ASCII bytes refuse the whole value, and the NUL case needs its explicit length
    // to keep the NUL.
    const std::array cases{
        Case{"image/png", "image/png"},
        Case{"IMAGE/PNG; charset=binary", "image/png"},
        Case{"Image/JPEG;q=1;x", "image/jpeg"},
        Case{" \t image/webp \t ;", "image/webp"},
        Case{"image/gif;", "image/gif"},
        Case{"image/svg+xml", std::nullopt},
        Case{"image/jpg", std::nullopt},
        Case{"image/bmp", std::nullopt},
        Case{"image/x-png", std::nullopt},
        Case{"text/html", std::nullopt},
        Case{"image/png, image/gif", std::nullopt},
        Case{"image/ png", std::nullopt},
        Case{"image/png x", std::nullopt},
        Case{"", std::nullopt},
        Case{";image/png", std::nullopt},
        Case{"image/png;\x80", std::nullopt},
        Case{"image/png;\x7f", std::nullopt},
        Case{"image/png\r", std::nullopt},
        Case{std::string("image/png\0", 10), std::nullopt},
        Case{"image/p\xc3\xa4ng", std::nullopt},
        Case{"IMAGE/\xc5\xbfVG", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.value));
        EXPECT_EQ(picture_type_of(c.value), c.type);
    }
    for (const char* type : {"image/png", "image/jpeg", "image/webp", "image/gif"}) {
        EXPECT_TRUE(is_allowed_picture_type(type)) << type;
    }
    // is_allowed_picture_type compares exact bytes: it neither trims, lower-cases nor cuts at ';'.
    for (const char* type : {"IMAGE/PNG", "image/png ", "image/png;", "image/apng", ""}) {
        EXPECT_FALSE(is_allowed_picture_type(type)) << type;
    }
}

TEST_F(PostPictureTest, JudgesTheFirstContentTypeFieldOfTheAnswer) {
    struct Case {
        const char* name;
        HeaderList headers;
        std::optional<std::string> type;
    };
    // The header name matches in any case, and only the first Content-Type field counts, whichever
    // of the two would pass.
    const std::array cases{
        Case{"capitals and a parameter",
             {{"Content-Type", "IMAGE/PNG; charset=binary"}},
             "image/png"},
        Case{"spaces around", {{"content-type", " Image/Gif \t; q=1"}}, "image/gif"},
        Case{"another kind of picture", {{"Content-Type", "image/svg+xml"}}, std::nullopt},
        Case{"no picture", {{"Content-Type", "text/html"}}, std::nullopt},
        Case{"not plain text", {{"Content-Type", "image/png; name=\xc3\xa4"}}, std::nullopt},
        Case{"none", {}, std::nullopt},
        Case{"empty", {{"Content-Type", ""}}, std::nullopt},
        Case{"the first of two decides",
             {{"Content-Type", "image/jpeg"}, {"Content-Type", "text/html"}},
             "image/jpeg"},
        Case{"the first of two refuses",
             {{"Content-Type", "text/html"}, {"Content-Type", "image/jpeg"}},
             std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string target = "/typed/" + std::to_string(i);
        // Every case sends the same body, so a passing type always yields the same base64 tail.
        Reply reply = Reply::text("GIF89a");
        reply.headers = c.headers;
        server_.route(target, reply);
        const std::string address = server_.url(target);

        const std::optional<std::string> expected =
            c.type ? std::optional<std::string>("data:" + *c.type + ";base64,R0lGODlh")
                   : std::nullopt;
        EXPECT_EQ(picture_at(address), expected);
        EXPECT_EQ(cache_.lookup(address), std::optional<Entry>(expected));
        EXPECT_EQ(requests_for(target), 1u);
    }
}

TEST_F(PostPictureTest, AnswersOnlyStatus200AndNeverFollowsARedirect) {
    server_.route("/elsewhere.png", picture("image/png", "PNG"));
    // Other 2xx codes fail as well as redirects and errors.
    for (int status : {201, 203, 206, 301, 302, 303, 307, 308, 404, 500}) {
        SCOPED_TRACE(status);
        const std::string target = "/status/" + std::to_string(status);
        Reply reply = picture("image/png", "PNG", status);
        // Each redirect points to a target that would answer a valid picture, so a followed
        // redirect would show up below.
        if (status >= 300 && status < 400) {
            reply.headers.emplace_back("Location", server_.url("/elsewhere.png"));
        }
        server_.route(target, reply);
        const std::string address = server_.url(target);

        EXPECT_EQ(picture_at(address), std::nullopt);
        EXPECT_EQ(cache_.lookup(address), std::optional<Entry>(Entry{}));
        // Asked again, the failure comes from the cache.
        EXPECT_EQ(picture_at(address), std::nullopt);
        EXPECT_EQ(requests_for(target), 1u);
    }
    // No redirect was followed for any status.
    EXPECT_EQ(requests_for("/elsewhere.png"), 0u);
}

TEST_F(PostPictureTest, KeepsABodyOfExactlyTwoMiBAndRefusesOneByteMore) {
    // Two ways of meeting the limit: a Content-Length refused before reading, and bytes counted
    // while reading.
    for (bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "length announced" : "length counted");
        const std::string suffix = announced ? "-announced" : "-counted";
        Reply exact = Reply::sized(kMaxPictureBytes, 64 * 1024);
        Reply over = Reply::sized(kMaxPictureBytes + 1, 64 * 1024);
        // Both replies get the same Content-Type and length choice, so only the size differs.
        for (Reply* reply : {&exact, &over}) {
            reply->headers = {{"Content-Type", "image/webp"}};
            reply->content_length = announced;
        }
        server_.route("/exact" + suffix, exact);
        server_.route("/over" + suffix, over);

        const auto answer = picture_at(server_.url("/exact" + suffix));
        ASSERT_TRUE(answer);
        const std::string prefix = "data:image/webp;base64,";
        ASSERT_EQ(answer->substr(0, prefix.size()), prefix);
        // Decoding checks that the answer is standard base64 with padding and carries every byte
        // in order.
        const auto bytes = decode_base64(std::string_view(*answer).substr(prefix.size()));
        ASSERT_TRUE(bytes) << "standard base64 with its padding";
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()),
                  test::pattern_bytes(0, kMaxPictureBytes));

        const std::string over_address = server_.url("/over" + suffix);
        EXPECT_EQ(picture_at(over_address), std::nullopt);
        // The refused size is cached as a failure.
        EXPECT_EQ(cache_.lookup(over_address), std::optional<Entry>(Entry{}));
    }
}

TEST_F(PostPictureTest, AnEmptyBodyAnswersTheDataAddressWithNothingAfterIt) {
    server_.route("/empty", picture("image/png", ""));
    // An empty body encodes to nothing, leaving the prefix alone.
    EXPECT_EQ(picture_at(server_.url("/empty")),
              std::optional<std::string>("data:image/png;base64,"));
}

TEST_F(PostPictureTest, OnlyAbsoluteHttpAndHttpsAddressesAreFetched) {
    server_.route("/a.png", picture("image/png", "PNG"));
    const std::string port = std::to_string(server_.port());
    // None of these is an absolute http or https URL with a usable authority, so none reaches the
    // server: relative and scheme-relative forms, other schemes, an address without a host, and a
    // port with three digits appended.
    const std::array refused{
        std::string(""),
        std::string("a.png"),
        std::string("/a.png"),
        "//127.0.0.1:" + port + "/a.png",
        "ftp://127.0.0.1:" + port + "/a.png",
        "ws://127.0.0.1:" + port + "/a.png",
        std::string("data:image/png;base64,iVBORw0KGgo="),
        std::string("file:///etc/hostname"),
        std::string("http://"),
        "http://127.0.0.1:" + port + "999/a.png",
    };
    for (const std::string& address : refused) {
        SCOPED_TRACE(address);
        EXPECT_EQ(picture_at(address), std::nullopt);
        // Even a refusal made before any request is cached.
        EXPECT_EQ(cache_.lookup(address), std::optional<Entry>(Entry{})) << "cached as failed";
    }
    EXPECT_EQ(server_.requests().size(), 0u);

    // The scheme is judged after parsing, in lower case; the cache keeps the text as given.
    const std::string upper = "HTTP://127.0.0.1:" + port + "/a.png";
    EXPECT_EQ(picture_at(upper), std::optional<std::string>("data:image/png;base64,UE5H"));
    EXPECT_TRUE(cache_.lookup(upper));
    // The server's own spelling of the same place is a different cache key and is not cached.
    EXPECT_EQ(cache_.lookup(server_.url("/a.png")), std::nullopt);
}

TEST_F(PostPictureTest, FailuresToConnectAreCachedFailures) {
    std::string closed;
    {
        // The server is destroyed at the end of this block, leaving an address whose server is
        // gone.
        LoopbackServer gone;
        closed = gone.url("/a.png");
    }
    // A TLS server whose certificate the built-in roots do not trust; the handshake failure counts
    // as a failed fetch.
    LoopbackServer untrusted({.tls = LoopbackServer::Tls::untrusted});
    untrusted.route("/a.png", picture("image/png", "PNG"));
    for (const std::string& address : {closed, untrusted.url("/a.png")}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(picture_at(address), std::nullopt);
        EXPECT_EQ(cache_.lookup(address), std::optional<Entry>(Entry{}));
    }
}

TEST_F(PostPictureTest, FetchesOverHttpsWithTheBuiltInRoots) {
    // Here the certificate chains to the built-in roots, so the same request succeeds.
    LoopbackServer trusted({.tls = LoopbackServer::Tls::trusted});
    trusted.route("/a.png", picture("image/png", "PNG"));
    EXPECT_EQ(picture_at(trusted.url("/a.png")),
              std::optional<std::string>("data:image/png;base64,UE5H"));
}

TEST_F(PostPictureTest, BeforeTheFirstSnapshotAnswersNoneAndCachesNothing) {
    server_.route("/a.png", picture("image/png", "PNG"));
    // An empty callable and a callable that answers none both count as nothing published.
    EXPECT_EQ(post_picture("p", LatestSnapshot{}, cache_), std::nullopt);
    EXPECT_EQ(ask("p"), std::nullopt);
    EXPECT_EQ(cache_.size(), 0u);
    EXPECT_EQ(server_.requests().size(), 0u);

    // Once a snapshot exists, the same id is fetched; nothing cached earlier stands in the way.
    publish({post("p", server_.url("/a.png"))});
    EXPECT_EQ(ask("p"), std::optional<std::string>("data:image/png;base64,UE5H"));
    EXPECT_EQ(requests_for("/a.png"), 1u);
}

TEST_F(PostPictureTest, APostWithoutAPictureOrAnUnknownIdAnswersNoneAndCachesNothing) {
    server_.route("/a.png", picture("image/png", "PNG"));
    // A default snapshot has no news list at all.
    Snapshot no_news;
    latest_ = no_news;
    EXPECT_EQ(ask("p"), std::nullopt);

    publish({post("p", server_.url("/a.png")), post("plain", std::nullopt)});
    // Ids match only byte for byte: a different case, a trailing space and an empty id all miss.
    for (const char* id : {"plain", "P", "p ", "", "q"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(ask(id), std::nullopt);
    }
    EXPECT_EQ(cache_.size(), 0u);
    EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(PostPictureTest, TheFirstPostWithTheIdDecides) {
    server_.route("/first.png", picture("image/png", "1"));
    server_.route("/second.png", picture("image/png", "2"));

    // The first post with the id has no picture, and the second is not consulted.
    publish({post("twice", std::nullopt), post("twice", server_.url("/second.png"))});
    EXPECT_EQ(ask("twice"), std::nullopt) << "the first has no picture";
    EXPECT_EQ(cache_.size(), 0u);

    // Order, not whether a post has a picture, picks the post.
    publish({post("twice", server_.url("/first.png")), post("twice", server_.url("/second.png"))});
    EXPECT_EQ(ask("twice"), std::optional<std::string>("data:image/png;base64,MQ=="));
    EXPECT_EQ(requests_for("/first.png"), 1u);
    EXPECT_EQ(requests_for("/second.png"), 0u);
}

TEST_F(PostPictureTest, ACachedAddressIsAnsweredWithoutARequest) {
    server_.route("/a.png", picture("image/png", "PNG"));
    const std::string fine = server_.url("/a.png");
    const std::string missing = server_.url("/missing.png");  // 404
    EXPECT_EQ(picture_at(fine), std::optional<std::string>("data:image/png;base64,UE5H"));
    EXPECT_EQ(picture_at(missing), std::nullopt);

    // What the server would answer now no longer matters.
    server_.route("/a.png", picture("image/gif", "GIF"));
    server_.route("/missing.png", picture("image/png", "PNG"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(picture_at(fine), std::optional<std::string>("data:image/png;base64,UE5H"));
        EXPECT_EQ(picture_at(missing), std::nullopt);
    }
    EXPECT_EQ(requests_for("/a.png"), 1u);
    EXPECT_EQ(requests_for("/missing.png"), 1u);
}

// Twenty-four addresses fit; storing the twenty-fifth clears the cache first, leaving only that
// address.
TEST_F(PostPictureTest, TheTwentyFifthAddressEmptiesTheCacheBeforeItIsStored) {
    std::vector<Post> posts;
    for (int n = 1; n <= 25; ++n) {
        const std::string target = "/p" + std::to_string(n) + ".png";
        server_.route(target, picture("image/png", "PNG"));
        posts.push_back(post(std::to_string(n), server_.url(target)));
    }
    publish(posts);
    for (int n = 1; n <= 24; ++n) EXPECT_TRUE(ask(std::to_string(n))) << n;
    EXPECT_EQ(cache_.size(), 24u);

    EXPECT_TRUE(ask("25"));
    EXPECT_EQ(cache_.size(), 1u);
    EXPECT_TRUE(cache_.lookup(server_.url("/p25.png")));

    // The first address is fetched anew, the twenty-fifth still comes from the cache.
    EXPECT_TRUE(ask("1"));
    EXPECT_TRUE(ask("25"));
    EXPECT_EQ(requests_for("/p1.png"), 2u);
    EXPECT_EQ(requests_for("/p25.png"), 1u);
    // Address 1 cost a new request, and the cache holds two entries again.
    EXPECT_EQ(cache_.size(), 2u);
}

}  // namespace
}  // namespace quarn
