// The game world that the session's and the shell's end-to-end tests run against, proving that
// it serves what they rely on: builds that the check task accepts, the backend's documents and
// pictures, game files slow enough to pause in the middle, a backend that fails or goes away,
// and a server that stops and comes back on the same port.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "app/launcher_version.h"
#include "app/selfupdate/update_description.h"
#include "core/sha256.h"
#include "net/http_test_util.h"
#include "support/game_world.h"
#include "updater/check_task.h"
#include "worldgen/documents.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using test::BackendMode;
using test::GameWorld;
using test::PublishedBuild;

CheckFinished run_check(const GameWorld& world, std::uint64_t highest) {
    std::vector<Report> reports;
    check_task(CheckRequest{std::nullopt, std::make_shared<FileHost>(world.file_host()),
                            [&](Report r) { reports.push_back(std::move(r)); }, highest, false});
    EXPECT_EQ(reports.size(), 1u);
    return std::get<CheckFinished>(reports.at(0));
}

// What a manifest lists, in the form of the world's own record of the build.
std::vector<test::PublishedFile> listed(const Manifest& manifest) {
    std::vector<test::PublishedFile> out;
    for (const FileEntry& e : manifest.files) out.push_back({e.path, e.size, e.sha256});
    return out;
}

class World : public testing::Test {
protected:
    // Whether the world runs. Where it cannot (no nginx) the test is marked skipped and the
    // caller must return at once: a skip ends only the function it is written in, and the test
    // would go on without its world.
    [[nodiscard]] bool start(test::WorldOptions options = {}) {
        world_ = GameWorld::start(options);
        if (!world_) skip(GameWorld::why_not());
        return world_ != nullptr;
    }
    static void skip(const std::string& why) { GTEST_SKIP() << why; }

    Result<HttpResponse, HttpError> get(const std::string& url,
                                        std::vector<HttpHeader> headers = {}) {
        return client_.send({test::url_of(url), std::move(headers)}, {});
    }

    // The whole body of a 200 answer, or a test failure.
    std::string fetch(const std::string& url) {
        auto response = get(url);
        if (!response) {
            ADD_FAILURE() << url << ": " << to_string(response.error());
            return {};
        }
        EXPECT_EQ(response->status(), 200) << url;
        auto body = test::read_body(*response);
        EXPECT_TRUE(body) << url;
        return body ? body->bytes : std::string();
    }

    std::string content_type(const std::string& url) {
        auto response = get(url);
        if (!response) return "<no answer>";
        return std::string(response->header("Content-Type").value_or("<none>"));
    }

    HttpClient client_ = test::make_client();
    std::unique_ptr<GameWorld> world_;
};

TEST_F(World, TheCheckTaskAcceptsEveryKindOfPublishedBuild) {
    if (!start()) return;
    const PublishedBuild& first = world_->publish(test::small_build("1.0.0"));
    CheckFinished done = run_check(*world_, 0);
    ASSERT_TRUE(done.configResult) << int(done.configResult.error().kind);
    EXPECT_EQ(done.configResult->backendUrl, world_->backend_url());
    ASSERT_TRUE(done.updateResult) << int(done.updateResult.error().kind);
    EXPECT_EQ(done.updateResult->first, (Latest{1, "1.0.0", "game/manifests/1.json"}));
    const Manifest& manifest = done.updateResult->second;
    EXPECT_EQ(listed(manifest), first.files);
    EXPECT_EQ(manifest.files.size(), 7u);  // the program and six data files
    EXPECT_EQ(manifest.exe, "Quarn.exe");
    ASSERT_TRUE(manifest.prereq);
    EXPECT_EQ(manifest.prereq->path, "redist/vc_redist.x64.exe");
    ASSERT_TRUE(done.notes);
    ASSERT_EQ(done.notes->builds.size(), 1u);
    EXPECT_EQ(done.notes->builds[0].build, "1.0.0");

    // The executable is the real test game, and the file host serves it by its hash.
    const std::string program = test::read_test_file(QUARN_TEST_GAME);
    EXPECT_EQ(first.find("Quarn.exe")->sha256, sha256_hex(program));
    EXPECT_EQ(fetch(world_->file_host_url() + "game/files/" + first.find("Quarn.exe")->sha256),
              program);

    // The next build: one file changed, one dropped, one added; the notes name them.
    const PublishedBuild& second = world_->publish(test::next_build(first.spec, "1.0.1"));
    done = run_check(*world_, 1);
    ASSERT_TRUE(done.updateResult);
    EXPECT_EQ(done.updateResult->first.sequence, 2u);
    EXPECT_EQ(listed(done.updateResult->second), second.files);
    EXPECT_NE(second.find("data/world.pak")->sha256, first.find("data/world.pak")->sha256);
    EXPECT_EQ(second.find("data/textures.pak")->sha256, first.find("data/textures.pak")->sha256);
    EXPECT_EQ(second.find("data/maps/old.map"), nullptr);
    EXPECT_NE(second.find("data/maps/new_1.0.1.map"), nullptr);
    ASSERT_TRUE(done.notes);
    ASSERT_EQ(done.notes->builds.size(), 2u);
    EXPECT_EQ(done.notes->builds[0].build, "1.0.1");
    EXPECT_EQ(done.notes->builds[0].changed, std::vector<std::string>{"data/world.pak"});
    EXPECT_EQ(done.notes->builds[0].new_, std::vector<std::string>{"data/maps/new_1.0.1.map"});

    // A file that becomes a folder of the same name.
    const PublishedBuild& third =
        world_->publish(test::file_becomes_folder(second.spec, "1.0.2", "data/maps/harbour.map"));
    done = run_check(*world_, 2);
    ASSERT_TRUE(done.updateResult) << int(done.updateResult.error().kind);
    EXPECT_EQ(listed(done.updateResult->second), third.files);
    EXPECT_EQ(third.find("data/maps/harbour.map"), nullptr);
    EXPECT_NE(third.find("data/maps/harbour.map/inner.bin"), nullptr);
    EXPECT_TRUE(fs::is_regular_file(third.folder / "data/maps/harbour.map/inner.bin"));
}

TEST_F(World, ServesTheBackendsDocumentsAndPicturesAndTheirChanges) {
    if (!start()) return;
    const std::string backend = world_->backend_url();
    EXPECT_EQ(Json::parse(fetch(backend + "api/status")),
              Json::parse(world::status_document(GameWorld::default_status())));
    EXPECT_EQ(content_type(backend + "api/status"), "application/json");

    const Json news = Json::parse(fetch(backend + "api/news"));
    ASSERT_EQ(news.at("posts").size(), 3u);
    for (const Json& post : news["posts"]) {
        const std::string picture = post.at("imageUrl");
        ASSERT_TRUE(picture.starts_with(backend)) << picture;  // the backend's own origin
        const std::string bytes = fetch(picture);
        if (picture.ends_with(".png")) {
            EXPECT_EQ(content_type(picture), "image/png");
            EXPECT_TRUE(bytes.starts_with("\x89PNG\r\n\x1a\n")) << picture;
        } else {
            EXPECT_EQ(content_type(picture), "image/jpeg");
            EXPECT_TRUE(bytes.starts_with("\xff\xd8\xff")) << picture;
        }
    }

    const ServerStatus offline{false, 0, 5000, "Quarn Test World", std::nullopt};
    world_->set_status(offline);
    world_->set_news({});
    EXPECT_EQ(Json::parse(fetch(backend + "api/status")),
              Json::parse(world::status_document(offline)));
    EXPECT_EQ(Json::parse(fetch(backend + "api/news")), Json::parse(R"({"posts":[]})"));
}

TEST_F(World, ItsUpdateDescriptionOffersTheRunningLauncherNoUpdate) {
    if (!start()) return;
    const auto endpoint = update_endpoint(world_->file_host().baseAddress);
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->href(), world_->file_host_url() + "launcher/update.json");
    const auto description = read_update_description(fetch(endpoint->href()));
    ASSERT_TRUE(description);
    EXPECT_EQ(description->version, kLauncherVersion);
    EXPECT_FALSE(is_newer_version(description->version, kLauncherVersion));
}

TEST_F(World, TheBackendFailsAndGoesAwayWhileTheFileHostServes) {
    if (!start()) return;
    const std::string status = world_->backend_url() + "api/status";
    const std::string config = world_->file_host_url() + "launcher/update.json";

    world_->set_backend(BackendMode::failing, 503);
    auto failing = get(status);
    ASSERT_TRUE(failing);
    EXPECT_EQ(failing->status(), 503);
    auto picture = get(world_->picture_url("harbour.png"));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->status(), 503);
    fetch(config);

    world_->set_backend(BackendMode::gone);
    auto gone = get(status);
    EXPECT_FALSE(gone);  // the connection closes without an answer
    fetch(config);

    world_->set_backend(BackendMode::serving);
    fetch(status);

    // The logs hold the requests of the test's client only, not the server's own probes.
    for (const std::string& target : world_->server().requested()) {
        EXPECT_TRUE(target.starts_with("/backend/") || target.starts_with("/files/")) << target;
    }
}

TEST_F(World, GameFilesComeSlowlyAndByRange) {
    if (!start({.file_rate = 32 * 1024})) return;
    test::BuildSpec spec = test::small_build();
    spec.files.push_back({"data/big.pak", 1 << 20, 0});
    const PublishedBuild& build = world_->publish(spec);
    const std::string big =
        world_->file_host_url() + "game/files/" + build.find("data/big.pak")->sha256;

    // A throttled response: after a second, far less than the file has come. (A slower
    // machine only makes it less.)
    {
        auto response = get(big);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status(), 200);
        std::uint64_t received = 0;
        const auto until = std::chrono::steady_clock::now() + 1s;
        while (std::chrono::steady_clock::now() < until) {
            auto piece = response->next_piece({});
            ASSERT_TRUE(piece);
            received += piece->size();
        }
        EXPECT_LT(received, 512u * 1024);
    }

    // A resumed download asks for the rest, and the log says so once the response ends.
    {
        auto rest = get(big, {{"Range", "bytes=1000000-"}});
        ASSERT_TRUE(rest);
        EXPECT_EQ(rest->status(), 206);
        auto body = test::read_body(*rest);
        ASSERT_TRUE(body);
        EXPECT_EQ(body->bytes, world::file_content(spec.files.back()).substr(1000000));
    }
    // (The first response, given up half-way, is logged whenever nginx notices.)
    const std::vector<test::ServedRequest> served = world_->server().served();
    const auto resumed = std::find_if(served.begin(), served.end(),
                                      [](const test::ServedRequest& r) { return r.status == 206; });
    ASSERT_NE(resumed, served.end());
    EXPECT_EQ(resumed->range, "bytes=1000000-");
    EXPECT_EQ(resumed->body_bytes, (1u << 20) - 1000000);
    EXPECT_EQ(resumed->target, "/files/game/files/" + build.find("data/big.pak")->sha256);

    // Without the limit the whole file comes, intact; the documents were never slowed.
    world_->set_file_rate(0);
    EXPECT_EQ(sha256_hex(fetch(big)), build.find("data/big.pak")->sha256);
}

TEST_F(World, StopsCuttingADownloadAndStartsAgainOnTheSamePort) {
    if (!start({.file_rate = 64 * 1024})) return;
    test::BuildSpec spec = test::small_build();
    spec.files.push_back({"data/big.pak", 1 << 20, 0});
    const PublishedBuild& build = world_->publish(spec);
    const std::string big =
        world_->file_host_url() + "game/files/" + build.find("data/big.pak")->sha256;
    const std::string latest = world_->file_host_url() + "game/latest.json";
    const std::uint16_t port = world_->port();

    auto download = get(big);
    ASSERT_TRUE(download);
    ASSERT_TRUE(download->next_piece({}));
    world_->stop_server();
    EXPECT_FALSE(world_->server_running());
    EXPECT_FALSE(test::read_body(*download));  // the host died in the middle of the body
    auto refused = get(latest);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), HttpError::connectFailed);

    world_->restart_server();
    EXPECT_TRUE(world_->server_running());
    EXPECT_EQ(world_->port(), port);
    EXPECT_FALSE(fetch(latest).empty());
    auto resumed = get(big, {{"Range", "bytes=1048000-"}});
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->status(), 206);
}

}  // namespace
}  // namespace quarn
