#pragma once

// The HTTP client of the game backend, and the one request that the status and news tasks make.
//
// The backend is polled every few seconds and serves two small JSON documents, so its requests
// are short and bounded: 5 s to connect and 5 s over the whole request, body included; redirects
// are not followed (a 3xx answer comes back as it is, and the caller refuses it, so a redirect
// can never lead the launcher off the backend); no User-Agent; and a body is held whole only up
// to kMaxBackendBody, which an announced length is checked against before anything is read and
// the bytes are counted against while reading. The post pictures use the same client settings.
//
// Every failure gives none and nothing is logged: the session shows what it last knew.

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/url.h"
#include "net/http_client.h"

namespace quarn {

// The largest body of a backend answer: 256 KiB.
inline constexpr std::size_t kMaxBackendBody = 256 * 1024;

// The time limits of a backend request. The defaults are the launcher's; tests pass shorter
// ones where that proves the same thing faster.
struct BackendTimeouts {
    std::chrono::milliseconds connect{std::chrono::seconds(5)};
    // From sending the request until its body has been read.
    std::chrono::milliseconds overall{std::chrono::seconds(5)};
};

// A new client with the backend's settings; none when it cannot be built.
std::optional<HttpClient> backend_client(BackendTimeouts timeouts = {});

// The body of a response, read whole: none when the response announces a length above `limit`
// (nothing is then read), when the bytes would pass `limit` (reading stops before the piece
// that passes it is kept), or when reading fails. A body of exactly `limit` bytes is kept.
std::optional<std::string> read_bounded_body(HttpResponse& response, std::size_t limit,
                                             std::stop_token stop);

// GET of `path` under the backend address (the address's text without its trailing '/', one
// '/', and the path), on a client of its own. The body of a 200 answer of at most
// kMaxBackendBody bytes, or none for every failure: the address, the client, the connection,
// the time limits, any status but 200 (a redirect included), the size, a broken body, a stop.
std::optional<std::string> backend_get(const Url& base, std::string_view path, std::stop_token stop,
                                       BackendTimeouts timeouts = {});

}  // namespace quarn
