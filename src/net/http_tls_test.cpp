#include <gtest/gtest.h>

#include <cstdlib>

#include "net/http_client.h"
#include "net/http_test_util.h"
#include "support/loopback_server.h"

namespace quarn::test {
namespace {

using Tls = LoopbackServer::Tls;

TEST(HttpTlsTest, AServerOfAnotherAuthorityFailsAsTls) {
    LoopbackServer server(LoopbackServer::Options{Tls::untrusted});
    server.route("/doc", Reply::text("secret"));
    // OpenSSL's default certificate locations point at the other authority here: the client
    // must not look there, only at its built-in roots.
    ::setenv("SSL_CERT_FILE", test_cert_path("other-ca.pem").c_str(), 1);
    ::setenv("SSL_CERT_DIR", QUARN_TEST_CERTS_DIR, 1);
    auto client = make_client();
    auto response = client.send({url_of(server.url("/doc")), {}}, {});
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), HttpError::tls);
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpTlsTest, ACertificateForAnotherNameFailsAsTls) {
    // The test certificate names localhost and 127.0.0.1, not ::1.
    LoopbackServer server(LoopbackServer::Options{Tls::trusted, /*ipv6=*/true});
    server.route("/doc", Reply::text("secret"));
    auto client = make_client();
    auto response = client.send({url_of(server.url("/doc")), {}}, {});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), HttpError::tls);
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpTlsTest, TheSameServerIsTrustedUnderItsOwnName) {
    LoopbackServer server(LoopbackServer::Options{Tls::trusted});
    server.route("/doc", Reply::text("secret"));
    auto client = make_client();
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        auto response = client.send(
            {url_of("https://" + host + ":" + std::to_string(server.port()) + "/doc"), {}}, {});
        ASSERT_TRUE(response) << host << ": " << to_string(response.error());
        EXPECT_EQ(read_body(*response)->bytes, "secret");
    }
}

// Every new connection is verified against the roots, not only the first one of a client or of
// the process: trusted and untrusted servers in turn, each request on a connection of its own,
// from two clients.
TEST(HttpTlsTest, EveryNewConnectionIsVerified) {
    LoopbackServer trusted(LoopbackServer::Options{Tls::trusted});
    LoopbackServer untrusted(LoopbackServer::Options{Tls::untrusted});
    auto reply = Reply::text("secret");
    reply.close_connection = true;
    trusted.route("/doc", reply);
    untrusted.route("/doc", reply);
    auto first = make_client();
    auto second = make_client();
    int trusted_requests = 0;
    for (const HttpClient* client : {&first, &second, &first}) {
        for (LoopbackServer* server : {&trusted, &untrusted, &trusted}) {
            auto response = client->send({url_of(server->url("/doc")), {}}, {});
            if (server == &untrusted) {
                ASSERT_FALSE(response);
                EXPECT_EQ(response.error(), HttpError::tls);
                continue;
            }
            ASSERT_TRUE(response) << to_string(response.error());
            EXPECT_EQ(read_body(*response)->bytes, "secret");
            ++trusted_requests;
        }
    }
    EXPECT_TRUE(untrusted.requests().empty());
    EXPECT_EQ(trusted.connections(), static_cast<std::size_t>(trusted_requests));
}

}  // namespace
}  // namespace quarn::test
