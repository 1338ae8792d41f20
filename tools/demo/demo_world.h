#pragma once

// The demo's game world in a folder: what `scripts/demo-host.sh` serves so that a new user can
// watch the launcher install, update, repair and start a game without any server of ours.
//
//   <folder>/www/files/     the file host: a build of the test game and about 100 MB of data,
//                           signed with the test key, and launcher/update.json at the running
//                           version of the launcher
//   <folder>/www/backend/   the backend: api/status, api/news (three posts) and their pictures
//   <folder>/nginx/         nginx.conf (HTTPS on 127.0.0.1 with the test authority), logs
//   <folder>/demo.json      the port and the number of builds published so far
//
// Build n is "1.0.<n-1>", published with sequence n; each build changes the textures and the
// settings file, drops its oldest sea map and adds a new one, so that an update fetches about
// 30 MB of the 100.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "worldgen/content.h"

namespace quarn::demo {

struct DemoOptions {
    std::uint16_t port = 8443;
    std::filesystem::path game_program;  // the test game, published as Quarn.exe
    std::filesystem::path certificate;   // the server's certificate and key, of the test authority
    std::filesystem::path certificate_key;
    std::filesystem::path secret_key;  // signs the file host's documents
    std::string launcher_version;      // the running launcher's version, for update.json
    // The account of nginx's worker when it is started as root (it then reads the demo's files
    // as that account); none: nginx's default.
    std::optional<std::string> nginx_user;
    // The size that stands for one MiB of the build; tests make the world small with it.
    std::uint64_t mebibyte = std::uint64_t{1} << 20;
};

// The file host's address, https://127.0.0.1:<port>/files/, which the launcher is built with.
std::string file_host_url(std::uint16_t port);

// The n-th build of the demo game (n from 1).
world::BuildSpec demo_build(std::uint64_t n, std::uint64_t mebibyte);

// Writes the whole world with its first build into the folder. A folder that already holds a
// world for the same port keeps it (with every build published so far) and only gets a fresh
// nginx configuration; one for another port is written anew.
Result<void, std::string> write_demo(const std::filesystem::path& folder,
                                     const DemoOptions& options);

// Publishes the next build into the world of the folder (which nginx may be serving) and moves
// the backend's status to it. Returns the new build identifier.
Result<std::string, std::string> publish_next(const std::filesystem::path& folder,
                                              const DemoOptions& options);

}  // namespace quarn::demo
