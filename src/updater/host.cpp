/*
 * Builds the file host HTTP client and fetches one document with it. host_client fixes the client
 * options and leaves each redirect to check_redirect with the caller's allow_local_http.
 * get_host_document joins the address with host_url, sends a GET, checks the status, and then
 * reads pieces until an empty one ends the body.
 */
#include "updater/host.h"

#include <chrono>
#include <utility>

namespace quarn {

namespace {
HostError failure(HostError::Kind kind) {
    return HostError::of(kind);
}
}  // namespace

Result<HostClient, HostError> host_client(bool allow_local_http) {
    HttpClientOptions options;
    options.user_agent = "quarn-launcher";
    options.connect_timeout = std::chrono::seconds(15);
    options.read_timeout = std::chrono::seconds(30);
    options.overall_timeout = std::nullopt;
    // allow_local_http is captured by value, so the rule outlives this call. Each redirect target
    // is judged together with the chain of earlier addresses.
    options.redirect_rule = [allow_local_http](const Url& target, std::span<const Url> chain) {
        return check_redirect(target, chain, allow_local_http);
    };
    auto client = HttpClient::create(std::move(options));
    if (!client) return Err{failure(HostError::Kind::requestFailed)};
    return std::move(*client);
}

Result<std::string, HostError> get_host_document(const HostClient& client, const FileHost& host,
                                                 std::string_view path, std::stop_token stop) {
    auto url = host_url(host, path);
    if (!url) return Err{std::move(url).error()};

    auto response = client.send(HttpRequest{std::move(*url), {}}, stop);
    if (!response) {
        // Only a refused redirect becomes addressNotAllowed; every other HttpError, a stop
        // included, is requestFailed.
        return Err{failure(response.error() == HttpError::redirectRefused
                               ? HostError::Kind::addressNotAllowed
                               : HostError::Kind::requestFailed)};
    }
    const int status = response->status();
    // A status such as 404 becomes http_status(404) before any of the body is read.
    if (status < 200 || status > 299) {
        return Err{HostError::http_status(static_cast<std::uint16_t>(status))};
    }

    std::string body;
    for (;;) {
        auto piece = response->next_piece(stop);
        if (!piece) return Err{failure(HostError::Kind::requestFailed)};
        // An empty piece marks the end of the body; a failed read discards what was gathered.
        if (piece->empty()) return body;
        // The limit is checked before the piece is kept, so the buffer never grows past it.
        if (body.size() + piece->size() > kMaxDocumentBytes) {
            return Err{failure(HostError::Kind::invalid)};
        }
        body += *piece;
    }
}

}  // namespace quarn
