#pragma once

// A small HTTP/1.1 server for tests, on 127.0.0.1 (or ::1) with an ephemeral port, plain or
// over TLS with the test certificates in tests/support/certs. Each request target is scripted
// with a Reply: status and headers, a body of a chosen size sent in pieces of a chosen size,
// ranges honoured or ignored, a head that never comes or comes late, a body that stalls or
// breaks off after N bytes; and over TLS, a handshake that starts late. The server records every
// request it saw and counts the connections it accepted, so tests can assert on what the client
// really sent.
//
//   LoopbackServer server;
//   server.route("/file", Reply::sized(1 << 20));
//   ... client.send({*parse_url(server.url("/file"))}, stop) ...
//   EXPECT_EQ(server.connections(), 1u);
//
// It is its own code on sockets and OpenSSL rather than a library server, because the faults
// it plays (a stall in the middle of a body, a cut connection) are exactly what ordinary
// servers try hard not to do. One thread accepts; each connection gets a thread. Stopping
// (the destructor) wakes every wait and shuts every socket down, so it is quick even while a
// reply stalls.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quarn::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The value of the first header of that name (compared without regard to ASCII case).
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name);

struct RecordedRequest {
    std::string method;
    std::string target;  // path and query as sent
    HeaderList headers;
    std::size_t connection = 0;  // which accepted connection carried it, counting from 1

    std::optional<std::string> header(std::string_view name) const {
        return find_header(headers, name);
    }
};

// The path of a file in tests/support/certs ("test-ca.pem", "server.pem", ...).
std::string test_cert_path(std::string_view file);

// The bytes of the built-in pattern body at [offset, offset + out.size()). The pattern does
// not repeat with a short period, so a piece delivered at the wrong offset changes the hash.
void fill_pattern(std::uint64_t offset, std::span<char> out);
std::string pattern_bytes(std::uint64_t offset, std::size_t size);

// Writes the body bytes at [offset, offset + out.size()) into out.
using BodyGenerator = std::function<void(std::uint64_t offset, std::span<char> out)>;

struct Reply {
    int status = 200;
    HeaderList headers;  // sent as given, after Content-Length / Content-Range
    // The body: `body` when there is no generator, else `body_size` bytes of the generator.
    std::string body;
    std::uint64_t body_size = 0;
    BodyGenerator generator;
    std::chrono::milliseconds head_delay{0};      // pause between the request and the head
    std::size_t piece_size = 16 * 1024;           // bytes per write
    std::chrono::milliseconds piece_interval{0};  // pause before every piece but the first
    // With a "Range: bytes=a-" or "bytes=a-b" request header: answer 206 with that part of the
    // body, or 416 when a lies at or past its end. Otherwise the header is ignored.
    bool honour_range = false;
    bool send_head = true;                     // false: read the request, then never answer
    std::optional<std::uint64_t> stall_after;  // send this many body bytes, then go silent
    std::optional<std::uint64_t> break_after;  // send this many body bytes, then cut the line
    bool content_length = true;     // false: no length; the body ends when the connection closes
    bool close_connection = false;  // "Connection: close", then close after the body

    static Reply text(std::string body, int status = 200);
    // size bytes of the pattern body, in pieces of piece_size.
    static Reply sized(std::uint64_t size, std::size_t piece_size = 16 * 1024);
    static Reply redirect(std::string location, int status = 302);
    static Reply never_answers();

    std::uint64_t full_size() const { return generator ? body_size : body.size(); }
};

class LoopbackServer {
public:
    enum class Tls {
        none,       // plain http
        trusted,    // https with a certificate of the test authority
        untrusted,  // https with a certificate of an authority no build trusts
    };
    struct Options {
        Tls tls = Tls::none;
        bool ipv6 = false;  // listen on ::1 instead of 127.0.0.1
        // With TLS: how long each connection waits, once accepted, before it takes part in
        // the handshake; a slow handshake as the client sees it.
        std::chrono::milliseconds handshake_delay{0};
    };
    using Handler = std::function<Reply(const RecordedRequest&)>;

    // Listens at once; throws std::runtime_error when it cannot.
    explicit LoopbackServer(Options options);
    LoopbackServer() : LoopbackServer(Options{}) {}
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // The reply for requests whose target is exactly `target`; unknown targets get 404.
    void route(std::string target, Reply reply);
    void route(std::string target, Handler handler);

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:port" + target (https, [::1] as the options say).
    std::string url(std::string_view target) const;

    std::vector<RecordedRequest> requests() const;
    std::size_t connections() const { return connections_.load(); }

    // Ends every connection and joins every thread. Idempotent; the destructor calls it.
    void stop();

private:
    struct Connection;

    void accept_loop();
    void serve(std::size_t id, int fd);
    Reply reply_for(const RecordedRequest& request);

    Options options_;
    std::uint16_t port_ = 0;
    int listen_fd_ = -1;
    int stop_fd_ = -1;  // an eventfd, readable once stop() began
    std::shared_ptr<void> tls_context_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> connections_{0};

    mutable std::mutex mutex_;  // guards the members below
    std::map<std::string, Handler> routes_;
    std::vector<RecordedRequest> requests_;
    std::vector<int> open_fds_;
    std::vector<std::thread> workers_;

    std::thread acceptor_;
};

}  // namespace quarn::test
