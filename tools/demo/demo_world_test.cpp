// The demo's world, written small: what the launcher of the demo meets when it starts (a signed
// build that the check task accepts, the backend's documents and pictures, an update
// description at the running version, an nginx configuration that nginx takes) and what the
// second command publishes.

#include "demo_world.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "app/launcher_version.h"
#include "app/selfupdate/update_description.h"
#include "net/http_test_util.h"
#include "support/game_world.h"
#include "support/nginx_host.h"
#include "support/scratch.h"
#include "updater/check_task.h"

namespace quarn::demo {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class DemoWorld : public testing::Test {
protected:
    void SetUp() override {
        options_.port = 8443;
        options_.game_program = QUARN_TEST_GAME;
        options_.certificate = test::test_cert_path("server.pem");
        options_.certificate_key = test::test_cert_path("server-key.pem");
        options_.secret_key = fs::path(QUARN_SOURCE_DIR) / "tests/support/keys/test.secret";
        options_.launcher_version = std::string(kLauncherVersion);
        options_.mebibyte = 1024;
    }

    // The check task against the demo's file host, served here on a port of the test's own.
    CheckFinished check() {
        auto server = test::NginxHost::start({.root = folder() / "www"});
        if (!server) throw std::runtime_error(test::NginxHost::why_not());
        auto host = std::make_shared<FileHost>(FileHost{
            test::url_of(server->url("files/")), test::test_document_keys().public_key, false});
        std::vector<Report> reports;
        check_task(CheckRequest{std::nullopt, host,
                                [&](Report r) { reports.push_back(std::move(r)); }, 0, false});
        EXPECT_EQ(reports.size(), 1u);
        return std::get<CheckFinished>(reports.at(0));
    }

    // Whether nginx is there to serve the world. Where it is not, the test is marked skipped
    // and the caller must return at once: a skip ends only the function it is written in.
    [[nodiscard]] bool servers_here() {
        const std::string why_not = test::NginxHost::why_not();
        if (!why_not.empty()) skip(why_not);
        return why_not.empty();
    }
    static void skip(const std::string& why) { GTEST_SKIP() << why; }

    Json read_json(const fs::path& path) { return Json::parse(test::read_test_file(path)); }

    fs::path folder() const { return tmp_.path() / "demo"; }

    test::TempFolder tmp_;
    DemoOptions options_;
};

TEST_F(DemoWorld, HoldsASignedBuildTheBackendAndTheUpdateDescription) {
    if (!servers_here()) return;
    ASSERT_TRUE(write_demo(folder(), options_));

    const CheckFinished done = check();
    ASSERT_TRUE(done.configResult);
    EXPECT_EQ(done.configResult->backendUrl, "https://127.0.0.1:8443/backend/");
    ASSERT_TRUE(done.updateResult);
    EXPECT_EQ(done.updateResult->first, (Latest{1, "1.0.0", "game/manifests/1.json"}));
    const Manifest& manifest = done.updateResult->second;
    EXPECT_EQ(manifest.exe, "Quarn.exe");
    EXPECT_EQ(manifest.files.size(), 16u);  // the program, four data files, ten maps, the runtime
    ASSERT_TRUE(manifest.prereq);
    EXPECT_EQ(manifest.prereq->path, "redist/vc_redist.x64.exe");
    ASSERT_TRUE(done.notes);
    EXPECT_EQ(done.notes->builds.size(), 1u);
    EXPECT_FALSE(fs::exists(folder() / "work"));

    const fs::path backend = folder() / "www/backend";
    EXPECT_EQ(read_json(backend / "api/status")["build"], "1.0.0");
    const Json news = read_json(backend / "api/news");
    ASSERT_EQ(news.at("posts").size(), 3u);
    for (const Json& post : news["posts"]) {
        const std::string url = post.at("imageUrl");
        const std::string prefix = "https://127.0.0.1:8443/backend/";
        ASSERT_TRUE(url.starts_with(prefix)) << url;
        EXPECT_TRUE(fs::is_regular_file(backend / url.substr(prefix.size()))) << url;
    }
    // The launcher reads the description as naming its own version: no update.
    const auto description =
        read_update_description(test::read_test_file(folder() / "www/files/launcher/update.json"));
    ASSERT_TRUE(description);
    EXPECT_FALSE(is_newer_version(description->version, kLauncherVersion));
    EXPECT_EQ(read_json(folder() / "demo.json"), Json::parse(R"({"port":8443,"published":1})"));

    // nginx takes the configuration as it stands.
    const std::string nginx_test = "nginx -t -q -p '" + (folder() / "nginx").string() + "/' -c '" +
                                   (folder() / "nginx/nginx.conf").string() + "'";
    EXPECT_EQ(std::system(nginx_test.c_str()), 0)
        << test::read_test_file(folder() / "nginx/nginx.conf");
}

TEST_F(DemoWorld, PublishesTheNextBuildBesideTheFirst) {
    if (!servers_here()) return;
    ASSERT_TRUE(write_demo(folder(), options_));
    const auto next = publish_next(folder(), options_);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(*next, "1.0.1");

    const CheckFinished done = check();
    ASSERT_TRUE(done.updateResult);
    EXPECT_EQ(done.updateResult->first.sequence, 2u);
    const world::BuildDiff diff =
        world::diff_builds(demo_build(1, options_.mebibyte), demo_build(2, options_.mebibyte));
    EXPECT_EQ(diff.added, std::vector<std::string>{"data/maps/sea_11.map"});
    EXPECT_EQ(diff.changed, (std::vector<std::string>{"config/game.ini", "data/textures.pak"}));
    EXPECT_EQ(diff.removed, std::vector<std::string>{"data/maps/sea_1.map"});
    std::vector<std::string> paths;
    for (const FileEntry& e : done.updateResult->second.files) paths.push_back(e.path);
    EXPECT_NE(std::find(paths.begin(), paths.end(), "data/maps/sea_11.map"), paths.end());
    EXPECT_EQ(std::find(paths.begin(), paths.end(), "data/maps/sea_1.map"), paths.end());
    ASSERT_TRUE(done.notes);
    ASSERT_EQ(done.notes->builds.size(), 2u);
    EXPECT_EQ(done.notes->builds[0].build, "1.0.1");
    EXPECT_EQ(done.notes->builds[0].downloadBytes, 28u * 1024 + 2048 + 1024);
    EXPECT_EQ(read_json(folder() / "www/backend/api/status")["build"], "1.0.1");
}

TEST_F(DemoWorld, KeepsItsWorldForTheSamePortAndWritesItAnewForAnother) {
    ASSERT_TRUE(write_demo(folder(), options_));
    ASSERT_TRUE(publish_next(folder(), options_));
    ASSERT_TRUE(write_demo(folder(), options_));
    EXPECT_EQ(read_json(folder() / "www/files/game/latest.json")["sequence"], 2);

    options_.port = 9443;
    ASSERT_TRUE(write_demo(folder(), options_));
    EXPECT_EQ(read_json(folder() / "www/files/game/latest.json")["sequence"], 1);
    EXPECT_EQ(read_json(folder() / "www/files/config.json")["backendUrl"],
              "https://127.0.0.1:9443/backend/");
    EXPECT_NE(test::read_test_file(folder() / "nginx/nginx.conf").find("127.0.0.1:9443 ssl"),
              std::string::npos);
    EXPECT_FALSE(publish_next(tmp_.path() / "elsewhere", options_));
}

}  // namespace
}  // namespace quarn::demo
