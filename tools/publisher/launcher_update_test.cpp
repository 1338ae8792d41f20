/*
 * Tests publish_launcher_update by reading what it writes back the way a launcher would. Each test
 * publishes into a "www" folder in a fresh temporary folder, then parses update.json with
 * read_update_description or as JSON, and checks each platform's signature against the test keys'
 * public line over the installer's bytes. SetUp writes a small installer script and fills options
 * for linux-x86_64 that are signed with the test secret key. The tests change those options, or
 * copies of them, to cover: merging platforms of one version, refusals that leave the tree byte
 * for byte as it was, an installer of exactly the cap, and a minisign that signs in the legacy
 * form.
 */
#include "launcher_update.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "app/selfupdate/minisign.h"
#include "app/selfupdate/self_update.h"
#include "app/selfupdate/update_description.h"
#include "core/blake2b.h"
#include "support/minisign_tool.h"
#include "support/scratch.h"

namespace quarn::publisher {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// A tree, an installer and the test update key, and what the launcher would make of the result.
class LauncherUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        test::write_test_file(installer(), kInstaller);
        // Aggregate order is installer, version, platform, url, minisign_key, notes; update_key
        // keeps its default from the struct.
        options_ = {installer(),      "0.2.0",
                    "linux-x86_64",   "https://files.example/quarn-0.2.0.run",
                    keys_.secret_key, "A faster start."};
    }

    fs::path installer() const { return tmp_.path() / "quarn-launcher-0.2.0.run"; }
    fs::path description_path() const { return tmp_.path() / "www/launcher/update.json"; }
    nlohmann::json description() const {
        return nlohmann::json::parse(test::read_test_file(description_path()));
    }

    // The signature's trusted comment, when it verifies with the update key for the bytes.
    std::optional<std::string> verified_comment(const std::string& signature_text,
                                                const std::string& bytes) const {
        // Any failure gives nullopt, so a test cannot tell which one happened: a key line that
        // does not parse, a signature text that does not parse, or a mismatch.
        const auto key = read_minisign_public_key(keys_.public_key_line());
        const auto signature = read_minisign_signature(signature_text);
        // The signature is checked over the BLAKE2b-512 hash of the bytes, not the bytes
        // themselves, which is the prehashed form a launcher takes.
        if (!key || !signature || !verify_minisign(*key, *signature, blake2b512(bytes))) {
            return std::nullopt;
        }
        return signature->trusted_comment;
    }

    // Every test and platform signs these same bytes, so only the trusted comment tells their
    // signatures apart.
    static constexpr const char* kInstaller = "#!/bin/sh\necho installing 0.2.0\n";
    TempFolder tmp_;
    test::MinisignKeys keys_ = test::update_test_keys();
    LauncherUpdateOptions options_;
};

TEST_F(LauncherUpdate, SignsTheInstallerForItsVersionAndPlatformAndDescribesIt) {
    ASSERT_TRUE(publish_launcher_update(options_, tmp_.path() / "www"));

    // The launcher's own reader takes it as an update to 0.2.0 with this installer.
    const auto read = read_update_description(test::read_test_file(description_path()));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->version, "0.2.0");
    EXPECT_EQ(read->notes, "A faster start.");
    EXPECT_EQ(read->installer.url, "https://files.example/quarn-0.2.0.run");
    EXPECT_EQ(verified_comment(read->installer.signature, kInstaller),
              "quarn-launcher 0.2.0 linux-x86_64");
    // Another installer's bytes do not pass for it.
    EXPECT_FALSE(verified_comment(read->installer.signature, "#!/bin/sh\necho 0.1.0\n"));

    const nlohmann::json written = description();
    // The URL sits only in the platform's entry; a top-level "url" would mean a description of
    // another shape.
    EXPECT_TRUE(written.contains("pub_date"));
    EXPECT_EQ(written["platforms"].size(), 1u);
    EXPECT_FALSE(written.contains("url"));
    // Nothing but the description is left in the tree.
    EXPECT_EQ(test::list_tree(tmp_.path() / "www"),
              (std::vector<std::string>{"launcher/", "launcher/update.json"}));
}

TEST_F(LauncherUpdate, KeepsTheOtherPlatformsOfTheSameVersionAndNoneOfAnother) {
    options_.platform = "windows-x86_64";
    options_.url = "https://files.example/quarn-0.2.0.exe";
    ASSERT_TRUE(publish_launcher_update(options_, tmp_.path() / "www"));
    options_.platform = "linux-x86_64";
    options_.url = "https://files.example/quarn-0.2.0.run";
    options_.notes.reset();  // the notes given with the first platform stay
    ASSERT_TRUE(publish_launcher_update(options_, tmp_.path() / "www"));

    nlohmann::json written = description();
    EXPECT_EQ(written["version"], "0.2.0");
    // The second run had no notes, so the first run's notes are carried over from the existing
    // description of the same version.
    EXPECT_EQ(written["notes"], "A faster start.");
    ASSERT_EQ(written["platforms"].size(), 2u);
    EXPECT_EQ(written["platforms"]["windows-x86_64"]["url"],
              "https://files.example/quarn-0.2.0.exe");
    EXPECT_EQ(verified_comment(written["platforms"]["windows-x86_64"]["signature"], kInstaller),
              "quarn-launcher 0.2.0 windows-x86_64");
    EXPECT_EQ(verified_comment(written["platforms"]["linux-x86_64"]["signature"], kInstaller),
              "quarn-launcher 0.2.0 linux-x86_64");

    options_.version = "0.3.0";
    ASSERT_TRUE(publish_launcher_update(options_, tmp_.path() / "www"));
    written = description();
    EXPECT_EQ(written["version"], "0.3.0");
    // Notes are absent because the options hold none and a description of another version
    // contributes nothing, its notes included.
    EXPECT_FALSE(written.contains("notes"));
    ASSERT_EQ(written["platforms"].size(), 1u);
    EXPECT_EQ(verified_comment(written["platforms"]["linux-x86_64"]["signature"], kInstaller),
              "quarn-launcher 0.3.0 linux-x86_64");
}

// Options from which no launcher could install anything: refused, and the description that
// the tree holds stays as it was.
TEST_F(LauncherUpdate, RefusesWhatNoLauncherWouldInstallAndLeavesTheTreeAsItWas) {
    struct Case {
        const char* name;
        std::function<void(LauncherUpdateOptions&)> change;
        // The default "" is found at position 0 of any text, so a case without it checks only that
        // a refusal happened and has words.
        const char* says = "";  // a part of the refusal's text
    };
    // One byte more than a launcher downloads, in a sparse file that takes no room.
    const fs::path oversized = tmp_.path() / "oversized.run";
    test::write_test_file(oversized, kInstaller);
    // resize_file extends the file with zero bytes past the script. 268435456 + 1 = 268435457, the
    // size the refusal must name.
    fs::resize_file(oversized, kMaxInstallerBytes + 1);
    // A real key pair whose secret half signs without trouble, but whose signatures cannot verify
    // with the launchers' update key.
    const test::MinisignKeys other = test::minisign_generate(tmp_.path() / "other");
    const Case cases[] = {
        {"a version of two numbers", [](auto& o) { o.version = "0.2"; }},
        {"a version with a suffix", [](auto& o) { o.version = "0.2.0-rc1"; }},
        {"a version with a letter", [](auto& o) { o.version = "v0.2.0"; }},
        {"no platform", [](auto& o) { o.platform = ""; }},
        {"a platform of two words", [](auto& o) { o.platform = "linux x86_64"; }},
        {"a platform in capitals", [](auto& o) { o.platform = "Linux-x86_64"; }},
        {"a plain http address", [](auto& o) { o.url = "http://files.example/quarn.run"; }},
        {"an address that does not parse", [](auto& o) { o.url = "https://[::1"; }},
        {"a relative address", [](auto& o) { o.url = "quarn.run"; }},
        {"no installer", [](auto& o) { o.installer = o.installer.parent_path() / "missing"; }},
        {"an installer that is a folder", [](auto& o) { o.installer = o.installer.parent_path(); }},
        {"no secret key", [](auto& o) { o.minisign_key = o.installer.parent_path() / "none.key"; }},
        {"a key that is no minisign key", [](auto& o) { o.minisign_key = o.installer; }},
        {"an installer over the launcher's cap", [&](auto& o) { o.installer = oversized; },
         "is 268435457 bytes, more than the 268435456 bytes (256 MiB) that a launcher downloads"},
        {"notes that make the description over the launcher's cap",
         [](auto& o) { o.notes = std::string(70'000, 'n'); },
         "more than the 65536 bytes (64 KiB) that a launcher reads"},
        {"a secret key that is not the launchers' update key",
         [&](auto& o) { o.minisign_key = other.secret_key; },
         "is not the secret half of the launchers' update key"},
        {"an update key that is no key", [](auto& o) { o.update_key = "RWQ"; },
         "is not the base64 line of a minisign public key"},
    };
    const std::string before = R"({"version": "0.1.0", "platforms": {}})";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewritten each round, so every case starts from the same one-file tree even if an
        // earlier case had changed it.
        test::write_test_file(description_path(), before);
        // Each case changes a copy, so one case's change never carries into the next.
        LauncherUpdateOptions options = options_;
        c.change(options);
        const auto published = publish_launcher_update(options, tmp_.path() / "www");
        ASSERT_FALSE(published);
        EXPECT_FALSE(published.error().empty());
        EXPECT_NE(published.error().find(c.says), std::string::npos) << published.error();
        // Byte-for-byte equality shows the old description was neither replaced nor touched.
        EXPECT_EQ(test::read_test_file(description_path()), before);
        // A listing of exactly these two entries also shows that no temporary file was left beside
        // the description.
        EXPECT_EQ(test::list_tree(tmp_.path() / "www"),
                  (std::vector<std::string>{"launcher/", "launcher/update.json"}));
    }
}

// The caps are a launcher's own, to the byte: an installer of exactly the cap is published.
TEST_F(LauncherUpdate, PublishesAnInstallerOfExactlyTheLaunchersCap) {
    // The whole installer, zero bytes included, is hashed and signed, and the description is still
    // one the launcher reads.
    fs::resize_file(installer(), kMaxInstallerBytes);
    ASSERT_TRUE(publish_launcher_update(options_, tmp_.path() / "www"));
    EXPECT_TRUE(read_update_description(test::read_test_file(description_path())));
}

// Puts a folder first on the search path while it lives.
class SearchedFirst {
public:
    // An unset PATH is saved as empty, so the prepended value is "folder:". The destructor then
    // sets PATH to empty rather than unsetting it.
    explicit SearchedFirst(const fs::path& folder) {
        const char* path = std::getenv("PATH");
        old_ = path ? path : "";
        ::setenv("PATH", (folder.string() + ":" + old_).c_str(), 1);
    }
    ~SearchedFirst() { ::setenv("PATH", old_.c_str(), 1); }
    // Copying is deleted so that only one object restores the saved PATH.
    SearchedFirst(const SearchedFirst&) = delete;
    SearchedFirst& operator=(const SearchedFirst&) = delete;
    const std::string& old_path() const { return old_; }

private:
    std::string old_;
};

// Older minisign versions sign in the legacy form, of the whole file rather than its hash,
// which no launcher reads. The real minisign, told -l, stands in for one.
TEST_F(LauncherUpdate, RefusesALegacySignatureThatNoLauncherReads) {
    const fs::path folder = tmp_.path() / "old-minisign";
    fs::create_directories(folder);
    SearchedFirst searched(folder);
    // The wrapper puts the saved PATH back before exec. Otherwise "minisign" would resolve to this
    // wrapper again instead of the real program.
    test::write_test_file(folder / "minisign", "#!/bin/sh\nPATH='" + searched.old_path() +
                                                   "'\nexport PATH\nexec minisign -l \"$@\"\n");
    // owner_all includes the execute bit, which the script needs to be run as a program by name.
    fs::permissions(folder / "minisign", fs::perms::owner_all);

    // Because of SearchedFirst, the publisher runs the wrapper, and the signature it reads back is
    // in the legacy form.
    const auto published = publish_launcher_update(options_, tmp_.path() / "www");
    ASSERT_FALSE(published);
    EXPECT_NE(published.error().find("a launcher takes only prehashed signatures"),
              std::string::npos)
        << published.error();
    // The refusal comes after signing but before any writing, so not even the out folder is
    // created.
    EXPECT_FALSE(fs::exists(tmp_.path() / "www"));
}

}  // namespace
}  // namespace quarn::publisher
