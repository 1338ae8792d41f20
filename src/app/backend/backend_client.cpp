#include "app/backend/backend_client.h"

#include <utility>

#include "net/body_length.h"
#include "updater/host_address.h"

namespace quarn {

std::optional<HttpClient> backend_client(BackendTimeouts timeouts) {
    HttpClientOptions options;
    options.user_agent.clear();  // no User-Agent header
    options.connect_timeout = timeouts.connect;
    options.read_timeout = std::nullopt;  // the overall limit bounds every wait
    options.overall_timeout = timeouts.overall;
    options.redirect_rule = nullptr;  // a redirect answer is returned, not followed
    // Building a client starts its thread; a thread that cannot be started is one more way of
    // not having a client, not an exception for the caller.
    try {
        auto client = HttpClient::create(std::move(options));
        if (!client) return std::nullopt;
        return std::move(*client);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> read_bounded_body(HttpResponse& response, std::size_t limit,
                                             std::stop_token stop) {
    if (auto announced = announced_body_length(response); announced && *announced > limit) {
        return std::nullopt;
    }
    std::string body;
    for (;;) {
        auto piece = response.next_piece(stop);
        if (!piece) return std::nullopt;
        if (piece->empty()) return body;
        if (piece->size() > limit - body.size()) return std::nullopt;
        body += *piece;
    }
}

std::optional<std::string> backend_get(const Url& base, std::string_view path, std::stop_token stop,
                                       BackendTimeouts timeouts) {
    std::string text(trim_trailing_slashes(base.href()));
    text += '/';
    text += path;
    auto url = parse_url(text);
    if (!url) return std::nullopt;

    auto client = backend_client(timeouts);
    if (!client) return std::nullopt;
    auto response = client->send(HttpRequest{std::move(*url), {}}, stop);
    if (!response || response->status() != 200) return std::nullopt;
    return read_bounded_body(*response, kMaxBackendBody, stop);
}

}  // namespace quarn
