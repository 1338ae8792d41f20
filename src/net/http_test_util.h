#pragma once

// Helpers for tests of code that uses the HTTP client against the loopback server
// (tests/support/loopback_server.h). Test code only: include it from *_test.cpp files. Test
// programs link the test form of the built-in roots, which trusts the loopback server's test
// authority (cmake/BuiltinValues.cmake).

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <stop_token>
#include <string>

#include "net/http_client.h"
#include "support/loopback_server.h"

namespace quarn {

inline void PrintTo(HttpError e, std::ostream* os) {
    *os << to_string(e);
}

namespace test {

inline Url url_of(const std::string& text) {
    auto url = parse_url(text);
    EXPECT_TRUE(url) << text;
    return url.value_or(Url{});
}

// Tests run many TLS handshakes at once under sanitizers on a loaded machine; the default
// connect timeout of their clients is therefore generous. Tests of the timeout set their own.
inline HttpClientOptions test_client_options() {
    HttpClientOptions options;
    options.connect_timeout = std::chrono::seconds(60);
    return options;
}

inline HttpClient make_client(HttpClientOptions options = test_client_options()) {
    auto client = HttpClient::create(std::move(options));
    EXPECT_TRUE(client);
    return std::move(client).value();
}

struct Body {
    std::string bytes;
    std::size_t pieces = 0;
};

// Pulls the whole body.
inline Result<Body, HttpError> read_body(HttpResponse& response, std::stop_token stop = {}) {
    Body body;
    for (;;) {
        auto piece = response.next_piece(stop);
        if (!piece) return Err{piece.error()};
        if (piece->empty()) return body;
        body.bytes += *piece;
        ++body.pieces;
    }
}

inline long long ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

}  // namespace test
}  // namespace quarn
