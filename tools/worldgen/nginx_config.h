#pragma once

// The nginx configuration of a made-up world's web server, written in one place for the test
// support (tests/support/nginx_host.h) and for the demo: one server on 127.0.0.1, over HTTPS
// with a certificate of the test authority (or plain http), that serves a folder at "/" with
// the picture and document types set, and prefix locations that slow their responses down or
// answer every request with one status.
//
// nginx runs with a master process, so that a changed configuration can be loaded (SIGHUP)
// while downloads are under way: the old worker finishes the responses it is sending under the
// old configuration, and new connections get the new one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarn::world {

struct NginxLocation {
    std::string path;              // a prefix: "/files/game/files/"
    std::uint64_t limit_rate = 0;  // bytes per second for each response; 0: no limit
    // Every request is answered with this status and no body; 444 closes the connection
    // without any answer.
    std::optional<int> status{};
    std::string default_type{};  // the type of the files whose name has no known extension
};

struct NginxSite {
    std::filesystem::path folder;  // nginx's own: its pid file, logs and temporary folders
    std::filesystem::path root;    // served at "/"
    std::uint16_t port = 0;
    bool tls = true;
    std::filesystem::path certificate;  // PEM files, with tls
    std::filesystem::path certificate_key;
    bool daemon = false;  // false: nginx stays in the foreground as the caller's child
    // The account of the worker process when the master runs as root; none: nginx's default.
    std::optional<std::string> user;
    std::vector<NginxLocation> locations;
    // When given, "/.nginx-generation" answers it, so that a caller can tell when a reloaded
    // configuration serves new connections.
    std::optional<std::uint64_t> generation;
};

// The access logs in site.folder / "logs": "access.log" holds the request target of every
// request, "served.log" one line "<status> <body bytes> "<Range header>" <target>" each.
std::string nginx_config(const NginxSite& site);

}  // namespace quarn::world
