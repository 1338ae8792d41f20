#include "publisher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>

#include "core/sha256.h"
#include "manifest/document_rules.h"
#include "manifest/signed.h"
#include "updater/host.h"

namespace quarn::publisher {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return std::move(out).str();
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

    // The signed document of the tree as the launcher reads it: its signature verified with the
    // key, then the document read.
    template <typename Verify>
    auto read_signed(const fs::path& doc, Verify verify) const {
        return verify(slurp(doc), slurp(fs::path(doc) += ".sig"), pair_.public_key);
    }
    bool verifies(const fs::path& doc) const {
        return static_cast<bool>(read_signed(doc, verify_manifest));
    }

    // Every path under the folder with what it holds, folders as "/".
    static std::map<std::string, std::string> tree(const fs::path& folder) {
        std::map<std::string, std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const std::string path = entry.path().lexically_relative(folder).generic_string();
            out[path] = entry.is_directory() ? "/" : slurp(entry.path());
        }
        return out;
    }

    fs::path root_;
    Ed25519KeyPair pair_ = ed25519_generate();
    PublishOptions options_;
};

// The tree as a launcher takes it: every signed document verifies with the key and passes the
// launcher's rules, the manifest is written exactly as the launcher writes one of its own
// (compact), and the content files are named by their hash.
TEST_F(Publisher, WritesACompactSignedTreeThatTheLauncherReads) {
    const fs::path out = root_ / "host";
    options_.backend_url = "https://api.example/";
    options_.server = "play.example:7777";
    ASSERT_TRUE(publish(options_, out));

    const auto config = read_signed(out / "config.json", verify_config);
    ASSERT_TRUE(config);
    EXPECT_TRUE(check_config(*config));
    EXPECT_EQ(*config, (Config{"https://api.example/", "play.example:7777"}));

    const auto latest = read_signed(out / "game/latest.json", verify_latest);
    ASSERT_TRUE(latest);
    EXPECT_TRUE(check_latest(*latest));
    EXPECT_EQ(*latest, (Latest{7, "0.4.2", "game/manifests/7.json"}));

    const auto manifest = read_signed(out / latest->manifest, verify_manifest);
    ASSERT_TRUE(manifest);
    EXPECT_TRUE(check_manifest(*manifest, *latest));
    EXPECT_EQ(slurp(out / latest->manifest), write_manifest(*manifest));
    EXPECT_EQ(manifest->exe, "Quarn.exe");
    ASSERT_EQ(manifest->files.size(), 3u);
    EXPECT_EQ(manifest->files[1].path, "data/world.pak");
    std::uint64_t total = 0;
    for (const FileEntry& entry : manifest->files) {
        const std::string content = slurp(out / "game/files" / entry.sha256);
        EXPECT_EQ(sha256_hex(content), entry.sha256);
        EXPECT_EQ(entry.size, content.size());
        total += entry.size;
    }
    EXPECT_EQ(manifest->prereq, (Prereq{"vc_redist.exe", sha256_hex("runtime")}));

    const auto notes = parse_notes(slurp(out / "game/notes.json"));
    ASSERT_TRUE(notes);
    ASSERT_EQ(notes->builds.size(), 1u);
    EXPECT_EQ(notes->builds[0].build, "0.4.2");
    EXPECT_EQ(notes->builds[0].downloadBytes, total);

    // No layout at all: the texts here hold no white space, so none is anywhere.
    for (const char* doc :
         {"config.json", "game/latest.json", "game/manifests/7.json", "game/notes.json"}) {
        EXPECT_EQ(slurp(out / doc).find_first_of(" \n\t\r"), std::string::npos) << doc;
    }
}

TEST_F(Publisher, KeepsOlderBuildsWhenPublishingANewOne) {
    const fs::path out = root_ / "host";
    ASSERT_TRUE(publish(options_, out));
    options_.sequence = 8;
    options_.build = "0.4.3";
    ASSERT_TRUE(publish(options_, out));
    EXPECT_TRUE(verifies(out / "game/manifests/7.json"));
    EXPECT_TRUE(verifies(out / "game/manifests/8.json"));
    EXPECT_EQ(read_signed(out / "game/latest.json", verify_latest)->sequence, 8u);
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

// A launcher reads a document only whole and within its file host client's cap; one over it
// fails every check. Empty files under paths of 240 characters, the longest that a launcher
// takes, cost some 340 bytes of manifest each: some 25,000 of them pass the cap. Nothing of a
// refused build reaches the tree, and one file fewer publishes a manifest that a launcher reads.
TEST_F(Publisher, RefusesAManifestOverTheLaunchersCapAndWritesNothingOfTheBuild) {
    const fs::path out = root_ / "host";
    options_.sequence = 6;
    ASSERT_TRUE(publish(options_, out));
    const auto before = tree(out);

    const fs::path game = root_ / "many";
    const std::string folder(200, 'd');
    fs::create_directories(game / folder);
    Manifest expected{options_.build, 7, "", {}, std::nullopt};
    auto add_file = [&] {
        std::string name = std::to_string(expected.files.size());
        name = std::string(5 - name.size(), '0') + name + std::string(34, 'f');
        const std::string path = folder + "/" + name;
        ASSERT_EQ(path.size(), 240u);
        std::ofstream(game / path, std::ios::binary).close();
        expected.files.push_back({path, 0, sha256_hex("")});
    };
    // The entries are all of one length: two of them give the size of every further one.
    add_file();
    add_file();
    expected.exe = expected.files.front().path;
    const std::size_t two = write_manifest(expected).size();
    const std::size_t per_file =
        two - write_manifest(
                  Manifest{expected.build, 7, expected.exe, {expected.files.front()}, std::nullopt})
                  .size();
    const std::size_t files_over = 2 + (kMaxDocumentBytes - two) / per_file + 1;
    while (expected.files.size() < files_over) add_file();
    const std::size_t over = write_manifest(expected).size();
    ASSERT_GT(over, kMaxDocumentBytes);
    ASSERT_LE(over - per_file, kMaxDocumentBytes);

    options_.game_files = game;
    options_.sequence = 7;
    options_.exe = expected.exe;
    options_.prereq.reset();
    const auto refused = publish(options_, out);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "game/manifests/7.json would be " + std::to_string(over) +
                                   " bytes, more than the 8388608 bytes (8 MiB) that a launcher"
                                   " reads; nothing of build 0.4.2 was written");
    EXPECT_EQ(tree(out), before);

    fs::remove(game / expected.files.back().path);
    expected.files.pop_back();
    ASSERT_TRUE(publish(options_, out));
    const auto manifest = read_signed(out / "game/manifests/7.json", verify_manifest);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(*manifest, expected);
    EXPECT_EQ(fs::file_size(out / "game/manifests/7.json"), over - per_file);
}

// Notes given to publish verbatim are held to the same cap, to the byte.
TEST_F(Publisher, TakesNotesUpToTheLaunchersCapAndNoMore) {
    for (const std::size_t size : {kMaxDocumentBytes, kMaxDocumentBytes + 1}) {
        SCOPED_TRACE(size);
        const fs::path out = root_ / ("host-" + std::to_string(size));
        std::string notes = R"({"builds":[]})";
        notes.resize(size, ' ');
        ASSERT_TRUE(write_text_file(root_ / "notes.json", notes));
        options_.notes = root_ / "notes.json";
        const auto published = publish(options_, out);
        if (size <= kMaxDocumentBytes) {
            ASSERT_TRUE(published);
            EXPECT_EQ(slurp(out / "game/notes.json"), notes);
        } else {
            ASSERT_FALSE(published);
            EXPECT_EQ(published.error(),
                      "game/notes.json would be 8388609 bytes, more than the "
                      "8388608 bytes (8 MiB) that a launcher reads; nothing of"
                      " build 0.4.2 was written");
            EXPECT_FALSE(fs::exists(out));
        }
    }
}

TEST_F(Publisher, RefusesAnExecutableOrPrerequisiteThatIsNotPublished) {
    PublishOptions bad_exe = options_;
    bad_exe.exe = "quarn.exe";  // letter case counts
    EXPECT_FALSE(publish(bad_exe, root_ / "a"));
    PublishOptions bad_prereq = options_;
    bad_prereq.prereq = "missing.exe";
    EXPECT_FALSE(publish(bad_prereq, root_ / "b"));
    // Nothing of either build was written.
    EXPECT_FALSE(fs::exists(root_ / "a"));
    EXPECT_FALSE(fs::exists(root_ / "b"));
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
