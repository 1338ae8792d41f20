/*
 * Implements the scripted test server on raw sockets and OpenSSL. The constructor loads the chosen
 * certificate, binds a loopback socket to a port the kernel picks and starts the accept thread;
 * each accepted socket gets a worker thread running serve(). serve() reads request heads, records
 * each through reply_for(), then writes the status, the headers and the body in pieces with the
 * reply's delays and faults. stop() makes an eventfd readable and shuts every open socket down,
 * which wakes every poll and blocked read, then joins the acceptor before the workers. One mutex
 * guards the routes, recorded requests, open descriptors and worker threads.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include "core/ascii.h"

namespace quarn::test {
namespace {

// serve() gives up on a connection once this many bytes have piled up without a blank line; the
// check comes before each read, so the buffer can reach this plus one 4096-byte chunk.
constexpr std::size_t kMaxHead = 64 * 1024;

// Strips only spaces and tabs; used on header names and values.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// At most 19 digits keeps the value below 10^19, which fits in 64 bits, so the loop needs no
// overflow check; leading zeros are accepted, and empty input or any non-digit gives nothing.
std::optional<std::uint64_t> parse_decimal(std::string_view s) {
    if (s.empty() || s.size() > 19) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + std::uint64_t(c - '0');
    }
    return v;
}

// "bytes=a-" or "bytes=a-b" with b >= a; anything else is no range at all.
struct ByteRange {
    std::uint64_t first;
    // Empty for an open-ended "bytes=a-".
    std::optional<std::uint64_t> last;
};
// "bytes=100-199" gives {100, 199} and "bytes=100-" gives {100, none}; "bytes=-500" fails on the
// empty first number, "bytes=5-3" fails the order check, and "bytes=0-1,5-6" fails because "1,5-6"
// is not decimal. The prefix is compared case-sensitively.
std::optional<ByteRange> parse_range(std::string_view value) {
    constexpr std::string_view kPrefix = "bytes=";
    if (value.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    value.remove_prefix(kPrefix.size());
    auto dash = value.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto first = parse_decimal(value.substr(0, dash));
    if (!first) return std::nullopt;
    auto rest = value.substr(dash + 1);
    if (rest.empty()) return ByteRange{*first, std::nullopt};
    auto last = parse_decimal(rest);
    if (!last || *last < *first) return std::nullopt;
    return ByteRange{*first, last};
}

// Statuses not listed still go out with their own number, only with the generic phrase.
const char* reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 404:
            return "Not Found";
        case 416:
            return "Range Not Satisfiable";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

// A pure function that spreads every input bit over the whole output, so neighbouring block
// numbers give unrelated words and the same block always gives the same word.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Lets unique_ptr free the SSL session.
struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

}  // namespace

// A linear scan returning the first match, so a repeated header yields its earliest value.
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (equals_ascii_ignoring_case(key, name)) return value;
    }
    return std::nullopt;
}

// The build supplies the folder; the file name is joined with a single "/".
std::string test_cert_path(std::string_view file) {
    return std::string(QUARN_TEST_CERTS_DIR) + "/" + std::string(file);
}

// Byte n of the pattern is byte (n & 7), lowest first, of mix(n >> 3), whatever the piece starts
// at. For offset 13 and 5 bytes: bytes 5 to 7 of mix(1), then bytes 0 and 1 of mix(2).
void fill_pattern(std::uint64_t offset, std::span<char> out) {
    // Eight bytes come from one mixed block number; large bodies are made quickly this way.
    std::size_t i = 0;
    while (i < out.size()) {
        std::uint64_t at = offset + i;
        std::uint64_t bits = mix(at >> 3) >> (8 * (at & 7));
        for (std::uint64_t k = at & 7; k < 8 && i < out.size(); ++k, ++i, bits >>= 8) {
            out[i] = static_cast<char>(bits & 0xff);
        }
    }
}

std::string pattern_bytes(std::uint64_t offset, std::size_t size) {
    std::string s(size, '\0');
    fill_pattern(offset, s);
    return s;
}

Reply Reply::text(std::string body, int status) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// body stays empty; full_size() takes body_size because a generator is set.
Reply Reply::sized(std::uint64_t size, std::size_t piece_size) {
    Reply r;
    r.body_size = size;
    r.generator = fill_pattern;
    r.piece_size = piece_size;
    return r;
}

Reply Reply::redirect(std::string location, int status) {
    Reply r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

// serve() reads the request, then waits until the peer closes or sends, or the server stops, and
// closes without a word.
Reply Reply::never_answers() {
    Reply r;
    r.send_head = false;
    return r;
}

// One accepted connection: the socket, its TLS session when there is one, and waits that end
// as soon as the server stops.
struct LoopbackServer::Connection {
    int fd;
    int stop_fd;
    // Null on a plain connection.
    std::unique_ptr<SSL, SslDeleter> ssl;

    // Waits until the peer sent something (or closed), the server stops, or timeout_ms passed
    // (-1: no limit). True when the peer is readable and the server is not stopping.
    bool wait_readable(int timeout_ms) const {
        // OpenSSL may already hold decrypted bytes taken from the socket earlier; poll on the
        // socket cannot see them, so without this check a wait could hang with data in hand.
        if (ssl && SSL_pending(ssl.get()) > 0) return true;
        pollfd fds[2] = {{stop_fd, POLLIN, 0}, {fd, POLLIN, 0}};
        int n = ::poll(fds, 2, timeout_ms);
        // Any revents on the socket counts, hangup and error included, so a closed peer wakes the
        // reader and the following read returns 0. A timeout, a poll error (EINTR too) or a stop
        // gives false.
        return n > 0 && !(fds[0].revents & POLLIN) && fds[1].revents != 0;
    }

    // Sleeps for timeout_ms unless the server stops or the peer goes away first; true when
    // the whole time passed.
    bool sleep(std::chrono::milliseconds duration) const {
        pollfd fds[2] = {{stop_fd, POLLIN, 0}, {fd, POLLIN, 0}};
        // poll returns 0 only on timeout; data or a hangup from the peer, or a stop, ends the
        // sleep early with false.
        return ::poll(fds, 2, static_cast<int>(duration.count())) == 0;
    }

    // Sleeps for the whole duration, whatever the peer does, unless the server stops first;
    // true when the whole time passed.
    bool pause(std::chrono::milliseconds duration) const {
        // Watches only the eventfd, so the peer's bytes or hangup cannot cut the pause short.
        pollfd fds[1] = {{stop_fd, POLLIN, 0}};
        return ::poll(fds, 1, static_cast<int>(duration.count())) == 0;
    }

    // Waits until the server stops or the peer closes or sends anything.
    void wait_for_end() const {
        // Only EINTR restarts the wait; the peer's bytes are not read.
        pollfd fds[2] = {{stop_fd, POLLIN, 0}, {fd, POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
        }
    }

    // Some bytes, or 0 at the end of the stream or on any error.
    std::size_t read_some(char* buffer, std::size_t size) {
        // A stop or a poll failure also reads as the end of the stream.
        if (!wait_readable(-1)) return 0;
        if (ssl) {
            int n = SSL_read(ssl.get(), buffer, static_cast<int>(size));
            return n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        ssize_t n = ::recv(fd, buffer, size, 0);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }

    // True only when every byte went out; partial writes loop on the rest, and any failed write
    // ends it.
    bool write_all(std::string_view data) {
        while (!data.empty()) {
            std::size_t written = 0;
            if (ssl) {
                int n = SSL_write(ssl.get(), data.data(), static_cast<int>(data.size()));
                if (n <= 0) return false;
                written = static_cast<std::size_t>(n);
            } else {
                // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE.
                ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return false;
                written = static_cast<std::size_t>(n);
            }
            data.remove_prefix(written);
        }
        return true;
    }
};

LoopbackServer::LoopbackServer(Options options) : options_(options) {
    // A client that hangs up while a TLS body is written would otherwise end the test
    // process with SIGPIPE; plain sockets use MSG_NOSIGNAL, OpenSSL writes with write().
    std::signal(SIGPIPE, SIG_IGN);

    if (options_.tls != Tls::none) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx) throw std::runtime_error("SSL_CTX_new failed");
        tls_context_ =
            std::shared_ptr<void>(ctx, [](void* p) { SSL_CTX_free(static_cast<SSL_CTX*>(p)); });
        // Tls::trusted uses the "server" files, Tls::untrusted the "other-server" files.
        const char* name = options_.tls == Tls::trusted ? "server" : "other-server";
        std::string cert = test_cert_path(std::string(name) + ".pem");
        std::string key = test_cert_path(std::string(name) + "-key.pem");
        if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
            throw std::runtime_error("cannot load the test certificate " + cert);
        }
    }

    // Starts at 0 and becomes readable, for good, once stop() writes to it.
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    int family = options_.ipv6 ? AF_INET6 : AF_INET;
    listen_fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (stop_fd_ < 0 || listen_fd_ < 0) throw std::runtime_error("cannot make a socket");
    // The port stays 0, so bind lets the kernel choose one and getsockname reads back which.
    sockaddr_storage addr{};
    socklen_t len;
    if (options_.ipv6) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
        a6->sin6_family = AF_INET6;
        a6->sin6_addr = in6addr_loopback;
        len = sizeof(sockaddr_in6);
    } else {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
        a4->sin_family = AF_INET;
        a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof(sockaddr_in);
    }
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listen_fd_, 128) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        int err = errno;
        ::close(listen_fd_);
        ::close(stop_fd_);
        throw std::runtime_error(std::string("cannot listen on loopback: ") + std::strerror(err));
    }
    port_ = ntohs(options_.ipv6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    // Started last, so accept_loop() only ever sees fully set-up members.
    acceptor_ = std::thread([this] { accept_loop(); });
}

// stop() first, so no thread still uses the descriptors closed next.
LoopbackServer::~LoopbackServer() {
    stop();
    ::close(listen_fd_);
    ::close(stop_fd_);
}

void LoopbackServer::stop() {
    // exchange makes every call after the first return at once.
    if (stopping_.exchange(true)) return;
    std::uint64_t one = 1;
    // Nothing ever reads the counter back, so every poll that watches the eventfd, now or later,
    // wakes.
    [[maybe_unused]] auto n = ::write(stop_fd_, &one, sizeof one);
    {
        // Shutting the sockets down ends reads and writes that are blocked right now, also
        // inside OpenSSL; the eventfd ends every poll.
        std::lock_guard lock(mutex_);
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    // The acceptor is joined before the workers are taken out, so no worker can be added after the
    // swap and escape the join.
    acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
}

// The reply is copied into a handler that returns a fresh copy for every request.
void LoopbackServer::route(std::string target, Reply reply) {
    route(std::move(target), [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

// Replaces any earlier handler for the same target; taking the lock lets a test change routes
// while requests are served.
void LoopbackServer::route(std::string target, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[std::move(target)] = std::move(handler);
}

std::string LoopbackServer::url(std::string_view target) const {
    std::string s = options_.tls == Tls::none ? "http://" : "https://";
    s += options_.ipv6 ? "[::1]" : "127.0.0.1";
    s += ":" + std::to_string(port_);
    s += target;
    return s;
}

// Returns a copy taken under the lock.
std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// The request is recorded before the lookup, so an unrouted one is counted too; targets match
// exactly, query included.
Reply LoopbackServer::reply_for(const RecordedRequest& request) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        auto it = routes_.find(request.target);
        if (it != routes_.end()) handler = it->second;
    }
    // The handler is copied and called outside the lock, so it may itself call route() or
    // requests() without deadlock.
    return handler ? handler(request) : Reply::text("not found", 404);
}

void LoopbackServer::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A stop wins even when a connection is also waiting.
        if (fds[0].revents & POLLIN) return;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Heads and bodies go out in separate writes; without this, Nagle's algorithm and
        // the client's delayed acknowledgement would add 40 ms to every answer.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Counts every accepted socket, even one closed at once below because a stop began; ids
        // start at 1.
        std::size_t id = ++connections_;
        std::lock_guard lock(mutex_);
        // stopping_ is set before stop() takes this lock, so a socket either lands in open_fds_
        // before stop() shuts them down or is closed here.
        if (stopping_) {
            ::close(fd);
            return;
        }
        open_fds_.push_back(fd);
        workers_.emplace_back([this, id, fd] { serve(id, fd); });
    }
}

void LoopbackServer::serve(std::size_t id, int fd) {
    Connection conn{fd, stop_fd_, nullptr};
    // Only an exchange that ended as planned sends TLS close_notify; every other end just drops
    // the line. The session is freed before the socket closes.
    auto finish = [&](bool orderly) {
        if (conn.ssl && orderly) SSL_shutdown(conn.ssl.get());
        conn.ssl.reset();
        std::lock_guard lock(mutex_);
        // Closed under the lock so that stop() never shuts down a number that another
        // socket has been given meanwhile.
        open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
        ::close(fd);
    };

    if (tls_context_) {
        // A stop during the pause ends the connection before any handshake.
        if (options_.handshake_delay.count() > 0 && !conn.pause(options_.handshake_delay)) {
            return finish(false);
        }
        conn.ssl.reset(SSL_new(static_cast<SSL_CTX*>(tls_context_.get())));
        SSL_set_fd(conn.ssl.get(), fd);
        if (SSL_accept(conn.ssl.get()) != 1) {
            // Clears this thread's OpenSSL error queue, which a refused handshake (a client
            // rejecting an untrusted certificate, say) leaves behind, so later calls on the thread
            // do not see it.
            ERR_clear_error();
            return finish(false);
        }
    }

    std::string buffer;
    for (;;) {
        // Read one request head; what follows it stays in the buffer for the next request.
        std::size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (buffer.size() > kMaxHead) return finish(false);
            char chunk[4096];
            std::size_t n = conn.read_some(chunk, sizeof chunk);
            if (n == 0) return finish(false);
            buffer.append(chunk, n);
        }
        std::string_view head(buffer.data(), end);
        RecordedRequest request;
        request.connection = id;
        auto line_end = head.find("\r\n");
        std::string_view line = head.substr(0, line_end);
        auto sp1 = line.find(' ');
        // For "GET /x HTTP/1.1", sp1 is 3 and sp2 is 6, giving target "/x"; a missing first space
        // passes npos on and so fails too.
        auto sp2 = line.find(' ', sp1 == std::string_view::npos ? sp1 : sp1 + 1);
        if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return finish(false);
        request.method = std::string(line.substr(0, sp1));
        request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
        // Lines without a colon are skipped; repeated headers are kept in order.
        while (line_end != std::string_view::npos) {
            std::size_t start = line_end + 2;
            line_end = head.find("\r\n", start);
            std::string_view field =
                head.substr(start, line_end == std::string_view::npos ? std::string_view::npos
                                                                      : line_end - start);
            auto colon = field.find(':');
            if (colon == std::string_view::npos) continue;
            request.headers.emplace_back(std::string(trim(field.substr(0, colon))),
                                         std::string(trim(field.substr(colon + 1))));
        }
        // Removes the head and its blank line; no request body is read, so any following bytes
        // stay for the next loop.
        buffer.erase(0, end + 4);

        Reply reply = reply_for(request);
        if (!reply.send_head) {
            conn.wait_for_end();
            return finish(false);
        }
        // Data or a hangup from the peer during the delay also ends the connection.
        if (reply.head_delay.count() > 0 && !conn.sleep(reply.head_delay)) return finish(false);

        std::uint64_t full = reply.full_size();
        std::uint64_t first = 0;
        std::uint64_t stop_at = full;
        int status = reply.status;
        std::string head_out;
        // Without honour_range the header is ignored and the reply's own status stands.
        auto range = reply.honour_range ? request.header("Range") : std::nullopt;
        if (auto r = range ? parse_range(*range) : std::nullopt) {
            if (r->first >= full) {
                status = 416;
                stop_at = 0;
                head_out += "Content-Range: bytes */" + std::to_string(full) + "\r\n";
            } else {
                status = 206;
                first = r->first;
                stop_at = r->last ? std::min(*r->last + 1, full) : full;
                head_out += "Content-Range: bytes " + std::to_string(first) + "-" +
                            std::to_string(stop_at - 1) + "/" + std::to_string(full) + "\r\n";
            }
        }
        // Without a length the client can find the end only by the close.
        bool close_after = reply.close_connection || !reply.content_length;
        std::string out =
            "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
        if (reply.content_length) {
            out += "Content-Length: " + std::to_string(stop_at - first) + "\r\n";
        }
        out += head_out;
        if (close_after) out += "Connection: close\r\n";
        // Reply headers follow the computed ones and are not checked against them.
        for (const auto& [key, value] : reply.headers) out += key + ": " + value + "\r\n";
        out += "\r\n";
        if (!conn.write_all(out)) return finish(false);

        std::uint64_t sent = 0;
        // stall_after and break_after cap how much of the body goes out before the fault.
        std::uint64_t limit = stop_at - first;
        if (reply.stall_after) limit = std::min(limit, *reply.stall_after);
        if (reply.break_after) limit = std::min(limit, *reply.break_after);
        std::string piece;
        while (sent < limit) {
            if (sent > 0 && reply.piece_interval.count() > 0 && !conn.sleep(reply.piece_interval)) {
                return finish(false);
            }
            std::size_t n = static_cast<std::size_t>(
                std::min<std::uint64_t>(std::max<std::size_t>(reply.piece_size, 1), limit - sent));
            std::uint64_t at = first + sent;
            if (reply.generator) {
                piece.resize(n);
                reply.generator(at, piece);
            } else {
                piece.assign(reply.body, static_cast<std::size_t>(at), n);
            }
            if (!conn.write_all(piece)) return finish(false);
            sent += n;
        }
        // Only when the cap really cut the body short: stall_after 500 on a 1000-byte body sends
        // 500 bytes, then stays silent until the peer closes or the server stops. A cap at or past
        // the end sends the whole body normally.
        if (reply.stall_after && sent == *reply.stall_after && sent < stop_at - first) {
            conn.wait_for_end();
            return finish(false);
        }
        // Closed at once, with no TLS close_notify.
        if (reply.break_after && sent == *reply.break_after && sent < stop_at - first) {
            return finish(false);
        }
        // Otherwise the connection stays open and the loop reads the next head.
        if (close_after) return finish(true);
    }
}

}  // namespace quarn::test
