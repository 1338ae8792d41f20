#include "publisher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>

#include "core/base64.h"
#include "core/sha256.h"

namespace quarn::publisher {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Publisher : public testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("quarn-publisher-" + std::to_string(std::random_device{}()));
        fs::create_directories(root_ / "game" / "data");
        ASSERT_TRUE(write_text_file(root_ / "game" / "Quarn.exe", "MZ program"));
        ASSERT_TRUE(write_text_file(root_ / "game" / "data" / "world.pak", std::string(5000, 'w')));
        ASSERT_TRUE(write_text_file(root_ / "game" / "vc_redist.exe", "runtime"));
        options_.game_files = root_ / "game";
        options_.build = "0.4.2";
        options_.sequence = 7;
        options_.key = pair_.secret_key;
        options_.exe = "Quarn.exe";
        options_.prereq = "vc_redist.exe";
    }
    void TearDown() override { fs::remove_all(root_); }

    bool verifies(const fs::path& doc) {
        std::string sig_text = slurp(fs::path(doc) += ".sig");
        if (!sig_text.ends_with("\n")) return false;
        sig_text.pop_back();
        auto sig = decode_base64(sig_text);
        if (!sig || sig->size() != kEd25519SignatureSize) return false;
        Ed25519Signature s{};
        std::copy(sig->begin(), sig->end(), s.begin());
        return ed25519_verify(pair_.public_key, s, slurp(doc));
    }

    fs::path root_;
    Ed25519KeyPair pair_ = ed25519_generate();
    PublishOptions options_;
};

TEST_F(Publisher, WritesASignedTreeWhoseFilesAreNamedByTheirHash) {
    const fs::path out = root_ / "host";
    ASSERT_TRUE(publish(options_, out));

    for (const char* doc : {"config.json", "game/latest.json", "game/manifests/7.json"}) {
        EXPECT_TRUE(verifies(out / doc)) << doc;
    }
    const auto latest = nlohmann::json::parse(slurp(out / "game/latest.json"));
    EXPECT_EQ(latest["manifest"], "game/manifests/7.json");
    EXPECT_EQ(latest["sequence"], 7);

    const auto manifest = nlohmann::json::parse(slurp(out / "game/manifests/7.json"));
    EXPECT_EQ(manifest["build"], "0.4.2");
    EXPECT_EQ(manifest["exe"], "Quarn.exe");
    ASSERT_EQ(manifest["files"].size(), 3u);
    EXPECT_EQ(manifest["files"][1]["path"], "data/world.pak");
    for (const auto& entry : manifest["files"]) {
        const std::string hash = entry["sha256"];
        const std::string content = slurp(out / "game/files" / hash);
        EXPECT_EQ(sha256_hex(content), hash);
        EXPECT_EQ(entry["size"], content.size());
    }
    EXPECT_EQ(manifest["prereq"]["path"], "vc_redist.exe");
    EXPECT_EQ(manifest["prereq"]["sha256"], sha256_hex("runtime"));

    const auto notes = nlohmann::json::parse(slurp(out / "game/notes.json"));
    EXPECT_EQ(notes["builds"][0]["build"], "0.4.2");
}

TEST_F(Publisher, KeepsOlderBuildsWhenPublishingANewOne) {
    const fs::path out = root_ / "host";
    ASSERT_TRUE(publish(options_, out));
    options_.sequence = 8;
    options_.build = "0.4.3";
    ASSERT_TRUE(publish(options_, out));
    EXPECT_TRUE(verifies(out / "game/manifests/7.json"));
    EXPECT_TRUE(verifies(out / "game/manifests/8.json"));
    EXPECT_EQ(nlohmann::json::parse(slurp(out / "game/latest.json"))["sequence"], 8);
}

// A tree is served while a newer build is published into it: a reader that opened a document
// or a content file before keeps reading what it opened, content files that stay are not
// written again, and no temporary file is left behind.
TEST_F(Publisher, PublishesIntoAServedTreeWithoutDisturbingItsReaders) {
    const fs::path out = root_ / "host";
    ASSERT_TRUE(publish(options_, out));
    const fs::path world = out / "game/files" / sha256_hex(std::string(5000, 'w'));
    const auto old_time = fs::last_write_time(world) - std::chrono::hours(24);
    fs::last_write_time(world, old_time);
    const std::string old_latest = slurp(out / "game/latest.json");
    std::ifstream reader(out / "game/latest.json", std::ios::binary);
    ASSERT_TRUE(reader);

    ASSERT_TRUE(write_text_file(root_ / "game" / "Quarn.exe", "MZ program, patched"));
    options_.sequence = 8;
    options_.build = "0.4.3";
    ASSERT_TRUE(publish(options_, out));

    const std::string read_on((std::istreambuf_iterator<char>(reader)),
                              std::istreambuf_iterator<char>());
    EXPECT_EQ(read_on, old_latest);
    EXPECT_NE(slurp(out / "game/latest.json"), old_latest);
    EXPECT_EQ(fs::last_write_time(world), old_time);
    EXPECT_EQ(slurp(out / "game/files" / sha256_hex("MZ program, patched")), "MZ program, patched");
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
        EXPECT_EQ(entry.path().filename().string().find(".publishing-"), std::string::npos)
            << entry.path();
    }
}

TEST_F(Publisher, RefusesAnExecutableOrPrerequisiteThatIsNotPublished) {
    PublishOptions bad_exe = options_;
    bad_exe.exe = "quarn.exe";  // letter case counts
    EXPECT_FALSE(publish(bad_exe, root_ / "a"));
    PublishOptions bad_prereq = options_;
    bad_prereq.prereq = "missing.exe";
    EXPECT_FALSE(publish(bad_prereq, root_ / "b"));
}

TEST_F(Publisher, ReadsBackTheSecretKeyItWrote) {
    ASSERT_TRUE(write_text_file(root_ / "k.secret", secret_key_text(pair_.secret_key)));
    auto back = read_secret_key(root_ / "k.secret");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->public_key, pair_.public_key);
    EXPECT_EQ(public_key_text(pair_.public_key).size(), 45u);  // 44 characters and a line feed
    EXPECT_FALSE(read_secret_key(root_ / "absent").has_value());
}

}  // namespace
}  // namespace quarn::publisher
