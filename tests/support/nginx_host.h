#pragma once

// A real web server for end-to-end tests: nginx serving a folder on 127.0.0.1, over HTTPS with
// the test authority's server certificate (or plain http). Each instance runs its own nginx in
// the foreground with a configuration, logs and temporary folders of its own in a fresh folder,
// on a free port, and stops it again in the destructor.
//
//   auto host = NginxHost::start({.root = tree});
//   if (!host) GTEST_SKIP() << NginxHost::why_not();
//   fetch(host->url("game/latest.json"));

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::test {

class NginxHost {
public:
    struct Options {
        std::filesystem::path root;  // the folder served at "/"
        bool tls = true;             // https with tests/support/certs/server.pem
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

private:
    NginxHost() = default;
    bool launch(const Options& options);

    std::filesystem::path folder_;
    std::uint16_t port_ = 0;
    int pid_ = -1;
    bool tls_ = true;
};

}  // namespace quarn::test
