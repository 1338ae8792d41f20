/*
 * Pins the exact texts the session shows. It covers the size rounding at the MiB and GiB edges and
 * the unit choice in amounts. It checks one line and button per bar kind, with a check that every
 * variant alternative was covered, and the UTF-8 bytes of the dot and ellipsis. The
 * folder-problem, install-error and fixed error sentences are checked too. Each table-driven test
 * streams its input on failure so the failing case is named.
 */
#include "app/session/texts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace quarn {
namespace {

// Written out as numbers, 2^20 and 2^30, so the expectations do not lean on the code's own
// constants.
constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kGiB = 1073741824;

struct SizeCase {
    std::uint64_t bytes;
    const char* text;
};

// Half a unit is the boundary that round-half-to-even decides. Each entry sits just at or just
// past such a half, or at the 1 GiB switch from MB to GB.
TEST(SizeText, RoundsHalfToEvenAtTheEdgesOfMegabytesAndGigabytes) {
    const SizeCase cases[] = {
        {0, "0 MB"},
        {1, "0 MB"},
        {524288, "0 MB"},   // exactly half a MiB: to the even 0
        {524289, "1 MB"},   // just above the half
        {1572864, "2 MB"},  // 1.5: to the even 2
        {2621440, "2 MB"},  // 2.5: to the even 2
        {3 * kMiB + kMiB / 2, "4 MB"},
        {100 * kMiB, "100 MB"},
        {1073741823, "1024 MB"},  // one byte below 1 GiB stays in MB
        {1073741824, "1.0 GB"},
        {1342177280, "1.2 GB"},  // 1.25: to the even 2
        {1342177281, "1.3 GB"},  // just above the half
        {1610612736, "1.5 GB"},
        {1879048192, "1.8 GB"},        // 1.75: to the even 8
        {kGiB + kGiB / 20, "1.0 GB"},  // 1.0499999 GiB: 1073741824 / 20 is rounded down
        {10 * kGiB - 1, "10.0 GB"},    // rounding carries into the whole number
        {4617089843, "4.3 GB"},
        {std::numeric_limits<std::uint64_t>::max(), "17179869184.0 GB"},  // 2^64 as a float
    };
    // The byte count is streamed after a failure to tell which row broke.
    for (const SizeCase& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

struct AmountsCase {
    std::uint64_t done;
    std::uint64_t total;
    const char* text;
};

// Cases where done and total would pick different units if measured alone, including done beyond
// total and two zero amounts.
TEST(AmountsText, TheTotalAloneChoosesTheUnit) {
    const AmountsCase cases[] = {
        {kGiB, 3 * kGiB, "1.0 of 3.0 GB"},
        {50 * kMiB, 100 * kMiB, "50 of 100 MB"},
        {0, 0, "0 of 0 MB"},
        {kGiB - 1, kGiB - 1, "1024 of 1024 MB"},
        {0, kGiB, "0.0 of 1.0 GB"},
        {kMiB / 2, kGiB, "0.0 of 1.0 GB"},
        {2 * kGiB, 100 * kMiB, "2048 of 100 MB"},  // done beyond total keeps the total's unit
        {524288, 1572864, "0 of 2 MB"},
    };
    for (const AmountsCase& c : cases) {
        EXPECT_EQ(amounts_text(c.done, c.total), c.text) << c.done << " of " << c.total;
    }
}

struct BarTextCase {
    Bar bar;
    BarText text;
};

// One row per bar kind, with extra rows for paused downloads, an empty build, and zero and high
// percentages and retry times.
TEST(BarText, GivesEveryKindItsLineAndButton) {
    const BarTextCase cases[] = {
        {bar::NotInstalled{4617089843, "/games/Quarn"},
         {"Not installed \u00b7 4.3 GB \u00b7 /games/Quarn", "INSTALL", true}},
        {bar::Checking{}, {"Checking for updates\u2026", "PLAY", false}},
        {bar::UpdateFound{"0.4.3", 512 * kMiB},
         {"Build 0.4.3 is ready \u00b7 512 MB", "UPDATE", true}},
        {bar::Downloading{.build = "0.4.2", .done = kGiB, .total = 3 * kGiB, .bytesPerS = 5},
         {"Updating to 0.4.2 \u00b7 1.0 of 3.0 GB", "PAUSE", true}},
        {bar::Downloading{.build = "0.4.2", .done = 50 * kMiB, .total = 100 * kMiB, .paused = true},
         {"Updating to 0.4.2 \u00b7 50 of 100 MB", "RESUME", true}},
        {bar::Downloading{.build = "", .done = 0, .total = 0},
         {"Updating to  \u00b7 0 of 0 MB", "PAUSE", true}},
        {bar::Applying{}, {"Installing\u2026", "PLAY", false}},
        {bar::Repairing{0}, {"Checking files\u2026 0%", "PLAY", false}},
        {bar::Repairing{7}, {"Checking files\u2026 7%", "PLAY", false}},
        {bar::Moving{100}, {"Moving the game\u2026 100%", "PLAY", false}},
        {bar::Removing{}, {"Removing the game\u2026", "PLAY", false}},
        {bar::Ready{"0.4.2"}, {"Up to date \u00b7 build 0.4.2", "PLAY", true}},
        {bar::WorldOffline{"0.4.2", 0},
         {"Up to date \u00b7 build 0.4.2 \u00b7 the world is offline, checking again in 0 s",
          "PLAY", false}},
        {bar::WorldOffline{"0.4.2", 255},
         {"Up to date \u00b7 build 0.4.2 \u00b7 the world is offline, checking again in 255 s",
          "PLAY", false}},
        {bar::ServerOtherBuild{"0.4.3"},
         {"The server runs build 0.4.3. Waiting for it to update.", "PLAY", false}},
        {bar::GameRunning{}, {"The game is running", "PLAY", false}},
        {bar::Error{"A game file is in use. Close the game and press Retry."},
         {"A game file is in use. Close the game and press Retry.", "RETRY", true}},
    };
    // One flag per variant alternative, set by each row's index, so a kind with no row fails the
    // second loop.
    std::vector<bool> seen(std::variant_size_v<Bar>, false);
    for (const BarTextCase& c : cases) {
        seen[c.bar.index()] = true;
        EXPECT_EQ(bar_text(c.bar), c.text) << bar_kind_name(bar_kind(c.bar));
    }
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // The variant index is cast to BarKind only to print the kind's name in the failure
        // message.
        EXPECT_TRUE(seen[i]) << bar_kind_name(static_cast<BarKind>(i));
    }
}

TEST(BarText, UsesTheMiddleDotAndTheEllipsisCharacters) {
    // U+00B7 is C2 B7 in UTF-8 and U+2026 is E2 80 A6: not a full stop, not three of them.
    EXPECT_EQ(bar_text(bar::Ready{"1.2.3"}).line, "Up to date \xC2\xB7 build 1.2.3");
    EXPECT_EQ(bar_text(bar::Applying{}).line, "Installing\xE2\x80\xA6");
}

struct FolderCase {
    FolderCheck check;
    const char* text;
};

// The notEnoughSpace rows cover both units, showing needed and free are each rounded and
// unit-chosen on their own. 1073741823 bytes shows as "1024 MB", while 1073741824 bytes shows as
// "1.0 GB".
TEST(FolderProblemText, ExplainsEachFailedCheck) {
    const FolderCase cases[] = {
        {{FolderCheckKind::notWritable},
         "The launcher cannot write to this folder. Choose another one."},
        {{FolderCheckKind::notEnoughSpace, 2 * 4617089843, 524288},
         "The game needs 8.6 GB of free space and this drive has 0 MB. Free some or choose "
         "another folder."},
        {{FolderCheckKind::notEnoughSpace, 1073741823, 1073741824},
         "The game needs 1024 MB of free space and this drive has 1.0 GB. Free some or choose "
         "another folder."},
        {{FolderCheckKind::insideLauncher},
         "The game cannot live in the launcher's own folder. Choose another one."},
        {{FolderCheckKind::notAbsolute},
         "That is not a full path to a folder. Choose another one."},
        {{FolderCheckKind::fit}, ""},
    };
    // The check itself is streamed on failure, so FolderCheck must be printable.
    for (const FolderCase& c : cases) EXPECT_EQ(folder_problem_text(c.check), c.text) << c.check;
}

// Each kind maps to a fixed sentence; failed and stagedFileMissing share one.
TEST(InstallErrorText, ShowsNoDetailOfTheError) {
    EXPECT_EQ(install_error_text(InstallErrorKind::fileInUse),
              "A game file is in use. Close the game and press Retry.");
    EXPECT_EQ(install_error_text(InstallErrorKind::diskFull),
              "There is not enough free space. Free some and press Retry.");
    EXPECT_EQ(install_error_text(InstallErrorKind::failed),
              "The update could not be installed. Press Retry.");
    EXPECT_EQ(install_error_text(InstallErrorKind::stagedFileMissing),
              "The update could not be installed. Press Retry.");
    EXPECT_EQ(install_error_text(InstallErrorKind::folderHasGame),
              "That folder already holds a game. Choose another one.");
}

// Both texts are constants with no parameters, so one equality each pins them.
TEST(ErrorTexts, TheConnectionAndTheGameStart) {
    EXPECT_EQ(connection_error_text(), "The download failed. Check your connection.");
    EXPECT_EQ(game_start_error_text(), "The game could not be started. Press Retry.");
}

}  // namespace
}  // namespace quarn
