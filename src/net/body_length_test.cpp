/*
 * Runs announced_body_length on responses from a loopback server, one case after another on the
 * same route and client. Each case checks the announced length and then reads the body, showing
 * that a conflicting, overriding or oversized Content-Length never changes where the client ends
 * the body.
 */
#include "net/body_length.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "net/http_test_util.h"
#include "support/loopback_server.h"

namespace quarn::test {
namespace {

// A reply whose head carries exactly the given fields and no length of the server's own; the
// connection closes after the body.
Reply with_fields(int status, HeaderList fields, std::string body) {
    Reply reply = Reply::text(std::move(body), status);
    // Without this the server would add its own Content-Length, which would agree or clash with
    // the case's fields.
    reply.content_length = false;
    reply.headers = std::move(fields);
    return reply;
}

TEST(AnnouncedBodyLengthTest, ReadsTheLengthThatTheHeadAnnounces) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* name;
        Reply reply;
        std::optional<std::uint64_t> announced;
        std::string body;  // what the client then reads
    };
    // Thirty digits exceed the 20-digit largest 64-bit value, so the parser saturates to kMax
    // while the body is still read as five bytes up to the close.
    const std::array cases{
        Case{"content-length", Reply::text("hello"), 5, "hello"},
        Case{"empty body", Reply::text(""), 0, ""},
        Case{"no length: read to the close", with_fields(200, {}, "hello"), std::nullopt, "hello"},
        Case{"the same length twice",
             with_fields(200, {{"Content-Length", "5"}, {"content-length", "5"}}, "hello"), 5,
             "hello"},
        Case{"chunked overrides a length",
             with_fields(200, {{"Content-Length", "300000"}, {"Transfer-Encoding", "chunked"}},
                         "5\r\nhello\r\n0\r\n\r\n"),
             std::nullopt, "hello"},
        Case{"not modified has no body", with_fields(304, {{"Content-Length", "1000"}}, ""), 0, ""},
        Case{"too large for 64 bits",
             with_fields(200, {{"Content-Length", "123456789012345678901234567890"}}, "hello"),
             kMax, "hello"},
    };
    LoopbackServer server;
    auto client = make_client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("/r", c.reply);
        auto response = client.send({url_of(server.url("/r")), {}}, {});
        ASSERT_TRUE(response) << to_string(response.error());
        EXPECT_EQ(announced_body_length(*response), c.announced);
        // Read even when the announcement is absent or ignored, for example 300000 under chunked
        // coding, where the decoded body is only "hello".
        auto body = read_body(*response);
        ASSERT_TRUE(body) << to_string(body.error());
        EXPECT_EQ(body->bytes, c.body);
    }
}

}  // namespace
}  // namespace quarn::test
