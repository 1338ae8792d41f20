#pragma once

// The launcher's HTTP client over libcurl, shared by the file host client, the downloads, the
// backend requests, the post pictures and the self-update.
//
// A request is consumed on the calling thread:
//
//   auto client = HttpClient::create(options);            // once, shared by many threads
//   auto response = client->send({url, {{"Range", "bytes=100-"}}}, stop);
//   if (!response) return classify(response.error());    // no head: connect, TLS, timeout...
//   if (response->status() != 200) ...
//   for (;;) {
//       auto piece = response->next_piece(stop);          // waits for curl's next delivery
//       if (!piece) return classify(piece.error());       // broken body, timeout, cancelled
//       if (piece->empty()) break;                        // the end of the body
//       consume(*piece);
//   }
//
// send() returns when the response head has arrived or the request failed; the body is then
// pulled piece by piece. The consumer pulls: while it does not ask for the next piece (it is
// waiting out a speed limit, say), curl stops reading that transfer, so at most about a megabyte
// waits in memory and the rest stays in the socket.
//
// Every wait takes a std::stop_token and ends within milliseconds of a stop. The read timeout is
// the longest single wait for the head or for the next piece; the wait for the head counts from
// the moment the connection is ready (the connect timeout bounds the connection and its TLS
// handshake), and time the consumer spends between pulls does not count. The overall time limit,
// when one is given, runs from send() to the end of the body, across redirects and between pulls.
//
// Redirects (301, 302, 303, 307, 308 with a Location) are followed here, hop by hop, when the
// client has a redirect rule: the rule sees every target, resolved against the address that
// answered, and every address requested so far, and may refuse it. A followed redirect's body
// is not read. Without a rule the redirect answer is returned as it is. Extra request headers
// (Range) are sent again on every hop.
//
// TLS always verifies the peer and its host name against the built-in roots only
// (built_in_roots.h); the machine's certificate store is never read.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/url.h"

namespace quarn {

// Why a request or its body failed. Callers map these onto their own kinds (HostError,
// DownloadError...): a refused redirect is an address that is not allowed, most others are a
// failed request.
enum class HttpError : std::uint8_t {
    connectFailed,    // the name did not resolve or no connection could be made
    tls,              // the TLS handshake failed, or the server's certificate was not trusted
    timeout,          // the connect timeout, the read timeout or the overall time limit passed
    redirectRefused,  // the redirect rule refused a target, or a Location did not parse
    brokenBody,       // the connection failed after the head, before the end of the body
    cancelled,        // the stop token was triggered while waiting
    failed,  // anything else: an invalid setting or header, the answer was not HTTP, no answer
};

std::string_view to_string(HttpError error);

struct HttpHeader {
    std::string name;
    std::string value;

    friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

// Whether to follow a redirect. `target` is the resolved, absolute address; `chain` holds every
// address already requested for this request, the first one included, in order. It runs on the
// thread that sent the request, so requests on several threads may call it at once.
using RedirectRule = std::function<bool(const Url& target, std::span<const Url> chain)>;

struct HttpClientOptions {
    std::string user_agent;  // empty: no User-Agent header is sent
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
    std::optional<std::chrono::milliseconds> read_timeout;     // none: wait as long as it takes
    std::optional<std::chrono::milliseconds> overall_timeout;  // per request, send to body end
    RedirectRule redirect_rule;  // none: redirect answers are returned, not followed
};

struct HttpRequest {
    Url url;                          // http or https
    std::vector<HttpHeader> headers;  // sent as given, for example {"Range", "bytes=512-"}
    // How many body bytes may wait for the consumer before curl stops reading the connection;
    // 0 is the client's own bound, about a megabyte. A consumer that paces itself (to a speed
    // limit, say) asks for less, so that little is read ahead of it.
    std::size_t read_ahead = 0;
};

namespace http_detail {
class Engine;
struct Transfer;
}  // namespace http_detail

// The answer to one request: its head, and its body to pull. Dropping a response before the
// end of its body ends the transfer (its connection is then closed, not reused).
class HttpResponse {
public:
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;
    ~HttpResponse();

    int status() const { return status_; }
    // The final head's fields in the order received, names as the server spelled them.
    const std::vector<HttpHeader>& headers() const { return headers_; }
    // The first field of that name (ASCII case-insensitive), if any.
    std::optional<std::string_view> header(std::string_view name) const;
    // The address that gave this answer: the request's, or the last redirect target.
    const Url& url() const { return url_; }

    // The body bytes that arrived since the last call (never empty), or an empty string at the
    // end of the body (and on every call after it). An error ends the response: the same error
    // comes back from every later call.
    Result<std::string, HttpError> next_piece(std::stop_token stop);
    // The same into `piece`, whose old content is dropped and whose storage goes back to the
    // transfer for the bytes still to come: a consumer that passes the same string every time
    // takes a body of any length without allocating. True with bytes in `piece`, false (and
    // `piece` empty) at the end of the body.
    Result<bool, HttpError> next_piece(std::string& piece, std::stop_token stop);

private:
    friend class HttpClient;
    using Clock = std::chrono::steady_clock;
    HttpResponse(std::shared_ptr<http_detail::Engine> engine,
                 std::shared_ptr<http_detail::Transfer> transfer, Url url,
                 std::optional<std::chrono::milliseconds> read_timeout,
                 std::optional<Clock::time_point> overall_deadline);
    // Waits for the head and copies it out; on failure the transfer is dropped.
    Result<void, HttpError> wait_head(std::stop_token stop);
    // When a wait for a piece gives up: the read timeout from now, or the overall deadline
    // when that comes first.
    std::optional<Clock::time_point> next_deadline() const;
    // The same, with the read timeout counted from `start`.
    std::optional<Clock::time_point> read_deadline_from(Clock::time_point start) const;
    // Ends the response with `error`, which every later pull returns.
    HttpError fail(HttpError error);
    // Ends the transfer if it still runs.
    void abandon();

    std::shared_ptr<http_detail::Engine> engine_;
    std::shared_ptr<http_detail::Transfer> transfer_;
    Url url_;
    int status_ = 0;
    std::vector<HttpHeader> headers_;
    std::optional<std::chrono::milliseconds> read_timeout_;
    std::optional<Clock::time_point> overall_deadline_;
    std::optional<HttpError> failure_;
    bool ended_ = false;
};

// One client: its settings and its connections. Copies share both. Requests may be sent from
// any number of threads at once; consecutive and parallel requests reuse idle connections.
class HttpClient {
public:
    // Fails with `failed` when a setting is unusable (a User-Agent with a line break, say),
    // curl cannot be set up, or the system refuses the client's thread.
    static Result<HttpClient, HttpError> create(HttpClientOptions options);

    // Sends a GET and waits for the head of the final answer (after the redirects the rule
    // allowed). A stop that is already requested sends nothing.
    Result<HttpResponse, HttpError> send(const HttpRequest& request, std::stop_token stop) const;

private:
    explicit HttpClient(std::shared_ptr<http_detail::Engine> engine);

    std::shared_ptr<http_detail::Engine> engine_;
};

}  // namespace quarn
