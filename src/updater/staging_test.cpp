#include "updater/staging.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sha256.h"
#include "support/game_files.h"
#include "support/scratch.h"
#include "updater/apply.h"

namespace quarn {
namespace {

using test::GameFile;
using test::snapshot_tree;
using test::TempFolder;
using test::write_test_file;

const std::string kHash = sha256_hex("content");

// Texts that a caller of the engine could pass as a sha256, though no manifest may hold them.
const std::string kNotHashes[] = {
    "",
    kHash.substr(1),
    kHash + "0",
    std::string(63, 'a') + "A",
    "../../../outside/file",
    std::string(61, 'a') + "/..",
    std::string(63, 'a') + std::string(1, '\0'),
};

TEST(StagingTest, NamesAreBuiltOnlyFromAHashOf64LowerCaseHexadecimalCharacters) {
    const std::filesystem::path staging = "/games/quarn/.launcher/staging";
    EXPECT_EQ(staging_folder("/games/quarn"), staging);
    EXPECT_EQ(staged_file_path(staging, kHash), staging / kHash);
    EXPECT_EQ(part_file_path(staging, kHash), staging / (kHash + ".part"));
    for (const std::string& text : kNotHashes) {
        EXPECT_EQ(staged_file_path(staging, text), std::nullopt) << text;
        EXPECT_EQ(part_file_path(staging, text), std::nullopt) << text;
    }
}

TEST(StagingTest, OnlyARegularFileAtTheStagedNameIsStaged) {
    TempFolder tmp;
    const auto game = tmp.path() / "game";
    const auto staging = staging_folder(game);
    EXPECT_FALSE(is_staged(game, kHash));
    write_test_file(staging / kHash, "content");
    EXPECT_TRUE(is_staged(game, kHash));
    // A second name for its content makes it a file the apply must not move into the game.
    std::filesystem::create_hard_link(staging / kHash, tmp.path() / "elsewhere");
    EXPECT_FALSE(is_staged(game, kHash));
    std::filesystem::remove(tmp.path() / "elsewhere");
    EXPECT_TRUE(is_staged(game, kHash));

    const std::string upper = std::string(63, 'a') + "A";
    write_test_file(staging / upper, "x");
    EXPECT_FALSE(is_staged(game, upper)) << "a name that is no hash names nothing";
    EXPECT_FALSE(is_staged(game, "../installed.json"));
}

// An apply handed an entry whose sha256 is no hash refuses it before it touches anything, where
// the text joined onto the staging folder would have named a file elsewhere and moved it in.
TEST(StagingTest, AnApplyRefusesAnEntryWhoseHashIsNoHashBeforeWritingAnything) {
    TempFolder tmp;
    const auto game = tmp.path() / "game";
    write_test_file(tmp.path() / "outside" / "file", "the player's own file");
    std::filesystem::create_directories(staging_folder(game));
    const auto outside_before = snapshot_tree(tmp.path() / "outside");
    const auto game_before = snapshot_tree(game);
    for (const std::string& text : kNotHashes) {
        Manifest m = test::make_manifest("1.0.0", 1, {{"Game.exe", "the player's own file"}});
        m.files[0].sha256 = text;
        for (const auto& r : {install_from_staging(game, m), apply_update(game, Installed{}, m)}) {
            ASSERT_FALSE(r) << text;
            EXPECT_EQ(r.error().kind, InstallErrorKind::failed) << text;
        }
        EXPECT_EQ(snapshot_tree(tmp.path() / "outside"), outside_before) << text;
        EXPECT_EQ(snapshot_tree(game), game_before) << text;
    }
}

}  // namespace
}  // namespace quarn
