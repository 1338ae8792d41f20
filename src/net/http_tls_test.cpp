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
    if (!test_authority_is_built_in()) GTEST_SKIP() << kNoTestAuthority;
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
    if (!test_authority_is_built_in()) GTEST_SKIP() << kNoTestAuthority;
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

}  // namespace
}  // namespace quarn::test
