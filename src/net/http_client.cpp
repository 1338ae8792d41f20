#include "net/http_client.h"

#include <algorithm>
#include <utility>

#include "core/ascii.h"
#include "net/http_engine.h"

namespace quarn {
namespace {

using http_detail::Clock;
using http_detail::WaitEnd;

bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A field name is an HTTP token; a value holds no line break and no NUL, so that nothing a
// caller passes can end the field early and smuggle in another one.
bool is_token(std::string_view s) {
    constexpr std::string_view kSeparators = "\"(),/:;<=>?@[\\]{}";
    return !s.empty() && std::all_of(s.begin(), s.end(), [&](char c) {
        return c > 32 && c < 127 && kSeparators.find(c) == std::string_view::npos;
    });
}
bool is_field_value(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> a,
                                          std::optional<Clock::time_point> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

HttpError wait_error(WaitEnd end) {
    return end == WaitEnd::cancelled ? HttpError::cancelled : HttpError::timeout;
}

}  // namespace

std::string_view to_string(HttpError error) {
    switch (error) {
        case HttpError::connectFailed:
            return "connectFailed";
        case HttpError::tls:
            return "tls";
        case HttpError::timeout:
            return "timeout";
        case HttpError::redirectRefused:
            return "redirectRefused";
        case HttpError::brokenBody:
            return "brokenBody";
        case HttpError::cancelled:
            return "cancelled";
        case HttpError::failed:
            return "failed";
    }
    return "unknown";
}

HttpResponse::HttpResponse(std::shared_ptr<http_detail::Engine> engine,
                           std::shared_ptr<http_detail::Transfer> transfer, Url url,
                           std::optional<std::chrono::milliseconds> read_timeout,
                           std::optional<Clock::time_point> overall_deadline)
    : engine_(std::move(engine)),
      transfer_(std::move(transfer)),
      url_(std::move(url)),
      read_timeout_(read_timeout),
      overall_deadline_(overall_deadline) {}

HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;

HttpResponse& HttpResponse::operator=(HttpResponse&& other) noexcept {
    if (this != &other) {
        abandon();
        engine_ = std::move(other.engine_);
        transfer_ = std::move(other.transfer_);
        url_ = std::move(other.url_);
        status_ = other.status_;
        headers_ = std::move(other.headers_);
        read_timeout_ = other.read_timeout_;
        overall_deadline_ = other.overall_deadline_;
        failure_ = other.failure_;
        ended_ = other.ended_;
    }
    return *this;
}

HttpResponse::~HttpResponse() {
    abandon();
}

void HttpResponse::abandon() {
    if (!transfer_) return;
    bool running;
    {
        std::lock_guard lock(transfer_->mutex);
        running = !transfer_->finished;
    }
    if (running) engine_->abandon(transfer_);
    transfer_.reset();
}

std::optional<Clock::time_point> HttpResponse::next_deadline() const {
    return read_deadline_from(Clock::now());
}

std::optional<Clock::time_point> HttpResponse::read_deadline_from(Clock::time_point start) const {
    return earliest(read_timeout_ ? std::optional(start + *read_timeout_) : std::nullopt,
                    overall_deadline_);
}

HttpError HttpResponse::fail(HttpError error) {
    failure_ = error;
    abandon();
    return error;
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    for (const auto& h : headers_) {
        if (equals_ascii_ignoring_case(h.name, name)) return h.value;
    }
    return std::nullopt;
}

Result<void, HttpError> HttpResponse::wait_head(std::stop_token stop) {
    auto& t = *transfer_;
    std::unique_lock lock(t.mutex);
    // The read timeout for the head starts once the request can go out (the connection made,
    // TLS included), so that a slow handshake does not eat into it; until then curl's connect
    // timeout bounds the wait, and the overall limit when there is one. The engine does not wake
    // this wait when the connection is made: the wait looks again each time a read timeout has
    // passed without one, and once the connection's time is known, its deadline is exact.
    const auto ready = [&] { return t.head_complete || t.finished; };
    Clock::time_point from = Clock::now();
    WaitEnd end;
    for (;;) {
        const bool connected = t.connected_at.has_value();
        end = http_detail::wait_for(t, lock, stop,
                                    read_deadline_from(connected ? *t.connected_at : from), ready);
        if (end != WaitEnd::timedOut || connected) break;
        const Clock::time_point now = Clock::now();
        if (overall_deadline_ && now >= *overall_deadline_) break;
        from = now;
    }
    if (end == WaitEnd::ready && t.head_complete) {
        status_ = t.status;
        headers_ = t.headers;
        return ok;
    }
    HttpError error =
        end == WaitEnd::ready
            ? http_detail::classify(t.result == CURLE_OK ? CURLE_GOT_NOTHING : t.result, false)
            : wait_error(end);
    lock.unlock();
    return Err{fail(error)};
}

Result<std::string, HttpError> HttpResponse::next_piece(std::stop_token stop) {
    std::string piece;
    auto more = next_piece(piece, stop);
    if (!more) return Err{more.error()};
    return piece;
}

Result<bool, HttpError> HttpResponse::next_piece(std::string& piece, std::stop_token stop) {
    piece.clear();
    if (failure_) return Err{*failure_};
    if (ended_ || !transfer_) return false;
    // A stop is seen before the bytes that wait: a consumer slower than its connection always
    // finds bytes ready, and would otherwise read on to the end of the body after a stop.
    if (stop.stop_requested()) return Err{fail(HttpError::cancelled)};
    auto& t = *transfer_;
    std::unique_lock lock(t.mutex);
    auto deadline = next_deadline();
    t.consumer_waiting = true;
    WaitEnd end = http_detail::wait_for(t, lock, stop, deadline,
                                        [&] { return !t.body.empty() || t.finished; });
    t.consumer_waiting = false;
    if (end == WaitEnd::ready && !t.body.empty()) {
        // The emptied string of the consumer takes the next bytes, with the room it has.
        piece.swap(t.body);
        bool resume = t.paused && !t.resume_asked;
        if (resume) t.resume_asked = true;
        lock.unlock();
        if (resume) engine_->resume(transfer_);
        return true;
    }
    if (end == WaitEnd::ready && t.result == CURLE_OK) {
        // curl is done with the transfer: its emptied buffer serves a later one.
        std::string spare = std::move(t.body);
        lock.unlock();
        engine_->give_back(std::move(spare));
        ended_ = true;
        transfer_.reset();
        return false;
    }
    HttpError error =
        end == WaitEnd::ready ? http_detail::classify(t.result, true) : wait_error(end);
    lock.unlock();
    return Err{fail(error)};
}

HttpClient::HttpClient(std::shared_ptr<http_detail::Engine> engine) : engine_(std::move(engine)) {}

Result<HttpClient, HttpError> HttpClient::create(HttpClientOptions options) {
    if (!is_field_value(options.user_agent)) return Err{HttpError::failed};
    auto engine = http_detail::Engine::create(std::move(options));
    if (!engine) return Err{HttpError::failed};
    return HttpClient(std::move(engine));
}

Result<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request,
                                                 std::stop_token stop) const {
    if (stop.stop_requested()) return Err{HttpError::cancelled};
    for (const auto& h : request.headers) {
        if (!is_token(h.name) || !is_field_value(h.value)) return Err{HttpError::failed};
    }
    const auto& options = engine_->options();
    std::optional<Clock::time_point> overall_deadline;
    if (options.overall_timeout) overall_deadline = Clock::now() + *options.overall_timeout;

    std::vector<Url> chain{request.url};
    for (;;) {
        auto transfer = engine_->start(chain.back().href(), request.headers, request.read_ahead);
        if (!transfer) return Err{HttpError::failed};
        HttpResponse response(engine_, std::move(transfer), chain.back(), options.read_timeout,
                              overall_deadline);
        if (auto head = response.wait_head(stop); !head) return Err{head.error()};
        if (!options.redirect_rule || !is_redirect(response.status())) return response;
        auto location = response.header("Location");
        if (!location) return response;
        auto target = parse_url(*location, &chain.back());
        if (!target || !options.redirect_rule(*target, chain)) {
            return Err{HttpError::redirectRefused};
        }
        // The redirect's body is never waited for: a server that announces one and never sends
        // it must not hold the request up. The transfer is ended before the next hop starts;
        // when its body had already arrived whole, curl has finished it by then and its
        // connection carries the next hop, otherwise the connection goes with it.
        response.abandon();
        chain.push_back(std::move(*target));
    }
}

}  // namespace quarn
