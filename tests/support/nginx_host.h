#pragma once

// A real web server for end-to-end tests: nginx serving a folder on 127.0.0.1, over HTTPS with
// the test authority's server certificate (or plain http). Each instance runs its own nginx in
// the foreground with a configuration, logs and temporary folders of its own in a fresh folder,
// on a free port (or the one asked for), and stops it again in the destructor.
//
//   auto host = NginxHost::start({.root = tree});
//   if (!host) GTEST_SKIP() << NginxHost::why_not();
//   fetch(host->url("game/latest.json"));
//
// Prefix locations can slow their responses down (nginx's limit_rate, per response) or answer
// every request with one status. A test may change them while it runs with reload(), which
// returns once every new request gets the new configuration, on a new connection or on an idle
// kept-alive one; responses already under way finish under the old one. stop() ends nginx (every
// connection is cut) and restart() starts it again on the same port, so a test can take the server
// away and bring it back.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "worldgen/nginx_config.h"

namespace quarn::test {

using world::NginxLocation;

// One response as nginx logged it when it ended.
struct ServedRequest {
    int status = 0;
    std::uint64_t body_bytes = 0;
    std::string range;   // the request's Range header, empty when it had none
    std::string target;  // "/game/files/<sha256>"
};

class NginxHost {
public:
    struct Options {
        std::filesystem::path root{};  // the folder served at "/"
        bool tls = true;               // https with tests/support/certs/server.pem
        std::uint16_t port = 0;        // 0: a free port
        std::vector<NginxLocation> locations{};
    };

    // Nothing when nginx is not installed (why_not() says so); a test then skips. Any other
    // failure to start throws std::runtime_error with nginx's own complaint.
    static std::unique_ptr<NginxHost> start(const Options& options);
    static std::string why_not();

    ~NginxHost();
    NginxHost(const NginxHost&) = delete;
    NginxHost& operator=(const NginxHost&) = delete;

    std::uint16_t port() const { return port_; }
    // "https://127.0.0.1:port/" + path (no leading '/' needed).
    std::string url(std::string_view path = "") const;

    // The request targets served so far, in order ("/game/latest.json").
    std::vector<std::string> requested() const;
    // The responses that have ended so far, in order.
    std::vector<ServedRequest> served() const;

    // Loads new locations (the root may change too; the port and tls stay) and returns when new
    // requests are served by them. While nginx is stopped, they take effect at restart().
    // Throws std::runtime_error when nginx does not take the configuration.
    void reload(std::vector<NginxLocation> locations);
    void reload(const Options& options);
    // Ends nginx and waits for it; every open connection is cut. Nothing when it is not running.
    void stop();
    // Starts nginx again on the same port with the current options. Throws std::runtime_error
    // when it does not start within a few seconds (another program took the port, say).
    void restart();
    bool running() const { return pid_ > 0; }

private:
    NginxHost() = default;
    bool launch();
    void write_config() const;

    std::filesystem::path folder_;
    Options options_;
    std::uint16_t port_ = 0;
    int pid_ = -1;
    std::uint64_t generation_ = 0;
};

}  // namespace quarn::test
