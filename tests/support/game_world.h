#pragma once

// A whole game world for end-to-end tests: the file host and the game backend, served by one
// nginx over HTTPS on 127.0.0.1 with the test authority's certificate.
//
//   https://127.0.0.1:<port>/files/     the file host: what the publisher writes (config.json,
//                                        game/latest.json, the manifests, notes, game/files/)
//                                        and launcher/update.json
//   https://127.0.0.1:<port>/backend/   the backend: api/status, api/news, pictures/
//
// A test publishes game builds into it (made-up files of chosen sizes around the real test
// game, which is the manifest's executable), changes the backend's documents while it runs,
// slows the game files down, makes the backend fail, and stops and restarts the server on the
// same port:
//
//   auto world = GameWorld::start({.file_rate = 64 * 1024});
//   if (!world) GTEST_SKIP() << GameWorld::why_not();   // in the test or SetUp: a skip in a
//                                                       // helper ends only the helper
//   const PublishedBuild& first = world->publish(small_build("1.0.0"));
//   FileHost host = world->file_host();            // for the session or the check task
//   world->publish(next_build(first.spec, "1.0.1"));
//   world->set_backend(BackendMode::failing, 503);
//   world->stop_server();  ...  world->restart_server();
//
// Every document is written under a temporary name and renamed into place, so a request that
// meets a change gets the old document or the new one, never a part of each. A request for a
// signed document and then for its signature can still meet a publication between the two.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/backend/post.h"
#include "manifest/file_host.h"
#include "support/nginx_host.h"
#include "support/scratch.h"
#include "worldgen/content.h"

namespace quarn::test {

using world::BuildFile;
using world::BuildSpec;

// The test game as "Quarn.exe", data files in two folders (the largest 96 KiB) and the
// prerequisite installer "redist/vc_redist.x64.exe".
BuildSpec small_build(std::string build = "1.0.0");
// The build after `from`: "data/world.pak" changed, "data/maps/old.map" gone (when `from` had
// it), "data/maps/new_<build>.map" added, everything else as it was.
BuildSpec next_build(const BuildSpec& from, std::string build);
// `from` where the file at `path` has become a folder of that name holding "inner.bin".
BuildSpec file_becomes_folder(const BuildSpec& from, std::string build, const std::string& path);

struct PublishedFile {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;

    friend bool operator==(const PublishedFile&, const PublishedFile&) = default;
};

struct PublishedBuild {
    std::uint64_t sequence = 0;
    BuildSpec spec;
    std::vector<PublishedFile> files;  // as the manifest lists them: every file, sorted by path
    std::filesystem::path folder;      // the build's files, as an installation holds them

    const PublishedFile* find(std::string_view path) const;
};

enum class BackendMode {
    serving,
    failing,  // every backend request answers the status given with it
    gone,     // every backend request has its connection closed without an answer
};

struct WorldOptions {
    // The speed of each game file response in bytes per second (nginx's limit_rate; each of the
    // launcher's parallel downloads gets it); 0: as fast as it goes.
    std::uint64_t file_rate = 0;
    std::uint64_t first_sequence = 1;
};

class GameWorld {
public:
    // Nothing when nginx is not installed (why_not() says so); a test then skips. Other
    // failures throw std::runtime_error. The launcher's client trusts the server through the
    // test form of the built-in roots, which every test program links.
    static std::unique_ptr<GameWorld> start(WorldOptions options = {});
    static std::string why_not();

    ~GameWorld();
    GameWorld(const GameWorld&) = delete;
    GameWorld& operator=(const GameWorld&) = delete;

    std::string file_host_url() const;
    // The file host with the test document key, as the program builds its own record.
    FileHost file_host() const;
    std::string backend_url() const;
    // The address of a picture in the backend's "pictures/" folder.
    std::string picture_url(std::string_view name) const;
    std::uint16_t port() const { return server_->port(); }
    // The served requests, in the server's own terms (targets begin with "/files/" or
    // "/backend/").
    const NginxHost& server() const { return *server_; }
    const std::filesystem::path& host_tree() const { return host_tree_; }
    const std::filesystem::path& backend_tree() const { return backend_tree_; }

    // Writes the build's files and publishes them with the next sequence number, the backend
    // address of this world and notes for every build so far (the newest first). Throws
    // std::runtime_error when the publisher refuses.
    const PublishedBuild& publish(const BuildSpec& spec);
    // The last build published, or none.
    const PublishedBuild* latest() const;

    // Online, 1234 of 5000 players, "Quarn Test World", build 1.0.0.
    static ServerStatus default_status();
    // Three posts, each with a picture of this backend: two PNG and one JPEG.
    std::vector<Post> default_news() const;
    void set_status(const ServerStatus& status);
    void set_news(const std::vector<Post>& posts);
    // Writes any file of the backend or of the file host (a broken document, say), creating the
    // folders above it.
    void write_backend_file(std::string_view path, std::string_view bytes);
    void write_host_file(std::string_view path, std::string_view bytes);
    void set_backend(BackendMode mode, int status = 503);

    // Changes the speed of the game file responses that begin from now on (a reload: responses
    // under way keep the speed they began with).
    void set_file_rate(std::uint64_t bytes_per_second);
    // Ends the server: every connection is cut, and nothing listens on the port until
    // restart_server() starts it again there.
    void stop_server();
    void restart_server();
    bool server_running() const { return server_->running(); }

private:
    GameWorld() = default;
    std::vector<NginxLocation> locations() const;

    TempFolder tmp_;
    std::filesystem::path host_tree_;
    std::filesystem::path backend_tree_;
    std::unique_ptr<NginxHost> server_;
    WorldOptions options_;
    BackendMode backend_mode_ = BackendMode::serving;
    int backend_status_ = 503;
    std::deque<PublishedBuild> published_;  // a deque keeps the references it handed out
};

// The test document key pair of tests/support/keys.
Ed25519KeyPair test_document_keys();

}  // namespace quarn::test
