/*
 * Turns the session's bar states and failure kinds into fixed English sentences and sizes. Sizes
 * come from rounded_units, which rounds a byte count to whole MiB or tenths of a GiB with ties
 * going to the even digit. size_text and amounts_text wrap that rounding with their unit words.
 * bar_text visits the Bar variant through an Overloaded set of lambdas, one per alternative. Kinds
 * that cannot be acted on go through idle, which gives a disabled "PLAY" button. The folder and
 * install error functions map each enum value to one constant sentence.
 */
#include "app/session/texts.h"

#include <cmath>
#include <string>
#include <type_traits>
#include <variant>

namespace quarn {
namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr int kMiBShift = 20;
constexpr int kGiBShift = 30;

// The byte count in units of 2^shift, rounded to `decimals` (0 or 1) decimal places, as a whole
// number of the last place: 1.25 GiB at one decimal is 12.
//
// The count first becomes a 64-bit float, which rounds counts above 2^53. That float is then
// split into whole units and the rest below one unit: both are exact integers (dividing by a
// power of two and taking the floor lose nothing), so the rounding that follows is done in
// integers and an exact half is recognised as one, whatever the size.
std::uint64_t rounded_units(std::uint64_t bytes, int shift, int decimals) {
    const double value = static_cast<double>(bytes);
    const double unit = std::ldexp(1.0, shift);
    const double whole = std::floor(value / unit);
    // value - whole * unit is exact in double, so this cast cannot truncate. For 2^64 (the float
    // form of the largest count), whole is 2^34 GiB and rest is 0.
    const auto rest = static_cast<std::uint64_t>(value - whole * unit);
    const std::uint64_t scale = decimals == 0 ? 1 : 10;
    const std::uint64_t scaled_rest = rest * scale;  // below 10 * 2^30
    // Worked example for 1342177280 bytes (1.25 GiB) at one decimal: whole = 1, rest = 2^28,
    // scaled_rest = 10 * 2^28, units = 10 + 2 = 12, and remainder = 2^29.
    std::uint64_t units = static_cast<std::uint64_t>(whole) * scale + (scaled_rest >> shift);
    const std::uint64_t remainder = scaled_rest & ((std::uint64_t{1} << shift) - 1);
    // shift must be at least 1; both callers pass 20 or 30.
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    // Continuing the example, remainder equals half and 12 is even, so the result stays 12
    // ("1.2"). One more byte makes remainder exceed half and gives 13. A carry can reach the whole
    // part: 10 GiB - 1 gives 99 plus one, so 100, which prints as "10.0".
    if (remainder > half || (remainder == half && units % 2 == 1)) ++units;
    return units;
}

std::string whole_mib(std::uint64_t bytes) {
    return std::to_string(rounded_units(bytes, kMiBShift, 0));
}

std::string tenths_gib(std::uint64_t bytes) {
    const std::uint64_t tenths = rounded_units(bytes, kGiBShift, 1);
    // Tenths split into whole and one digit: 100 gives "10.0", and 7 gives "0.7".
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// U+00B7 with a space on each side, and U+2026.
constexpr std::string_view kDot = " \u00b7 ";
constexpr std::string_view kEllipsis = "\u2026";

// The shape shared by every busy or waiting kind: the given line, a "PLAY" label and a button that
// cannot be pressed.
BarText idle(std::string line) {
    return {std::move(line), "PLAY", false};
}

// Inherits every lambda's call operator so one object overloads on each Bar alternative.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Deduction guide so Overloaded{...} takes its bases from the lambdas passed.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string size_text(std::uint64_t bytes) {
    // The unit is chosen from the raw byte count, not the rounded one. So 1073741823 bytes stays
    // in MB and prints as "1024 MB".
    if (bytes < kGiB) return whole_mib(bytes) + " MB";
    return tenths_gib(bytes) + " GB";
}

std::string amounts_text(std::uint64_t done, std::uint64_t total) {
    // done is written in the total's unit even when it is the larger, so 2 GiB of a 100 MiB total
    // reads "2048 of 100 MB".
    if (total < kGiB) return whole_mib(done) + " of " + whole_mib(total) + " MB";
    return tenths_gib(done) + " of " + tenths_gib(total) + " GB";
}

BarText bar_text(const Bar& bar) {
    // std::visit needs a lambda for every alternative of Bar, so a new kind does not compile until
    // it gets its text here.
    return std::visit(
        Overloaded{
            [](const bar::NotInstalled& b) {
                return BarText{"Not installed" + std::string(kDot) + size_text(b.bytes) +
                                   std::string(kDot) + b.folder,
                               "INSTALL", true};
            },
            [](const bar::Checking&) {
                return idle("Checking for updates" + std::string(kEllipsis));
            },
            [](const bar::UpdateFound& b) {
                return BarText{
                    "Build " + b.build + " is ready" + std::string(kDot) + size_text(b.bytes),
                    "UPDATE", true};
            },
            [](const bar::Downloading& b) {
                return BarText{
                    "Updating to " + b.build + std::string(kDot) + amounts_text(b.done, b.total),
                    b.paused ? "RESUME" : "PAUSE", true};
            },
            [](const bar::Applying&) { return idle("Installing" + std::string(kEllipsis)); },
            [](const bar::Repairing& b) {
                return idle("Checking files" + std::string(kEllipsis) + " " +
                            std::to_string(b.percent) + "%");
            },
            [](const bar::Moving& b) {
                return idle("Moving the game" + std::string(kEllipsis) + " " +
                            std::to_string(b.percent) + "%");
            },
            [](const bar::Removing&) { return idle("Removing the game" + std::string(kEllipsis)); },
            [](const bar::Ready& b) {
                return BarText{"Up to date" + std::string(kDot) + "build " + b.build, "PLAY", true};
            },
            [](const bar::WorldOffline& b) {
                return idle("Up to date" + std::string(kDot) + "build " + b.build +
                            std::string(kDot) + "the world is offline, checking again in " +
                            std::to_string(b.retryInS) + " s");
            },
            [](const bar::ServerOtherBuild& b) {
                return idle("The server runs build " + b.serverBuild +
                            ". Waiting for it to update.");
            },
            [](const bar::GameRunning&) { return idle("The game is running"); },
            [](const bar::Error& b) {
                // The line is the error's own message as the session built it, with "RETRY"
                // enabled.
                return BarText{b.message, "RETRY", true};
            },
        },
        bar);
}

std::string folder_problem_text(const FolderCheck& check) {
    switch (check.kind) {
        case FolderCheckKind::fit:
            // A folder that fits has no problem text; callers see the empty string.
            return {};
        case FolderCheckKind::notWritable:
            return "The launcher cannot write to this folder. Choose another one.";
        case FolderCheckKind::notEnoughSpace:
            return "The game needs " + size_text(check.needed) +
                   " of free space and this drive has " + size_text(check.free) +
                   ". Free some or choose another folder.";
        case FolderCheckKind::insideLauncher:
            return "The game cannot live in the launcher's own folder. Choose another one.";
        case FolderCheckKind::notAbsolute:
            return "That is not a full path to a folder. Choose another one.";
    }
    // Reached only for a kind value outside the enumerators; it gives the same empty text as fit.
    return {};
}

std::string_view install_error_text(InstallErrorKind kind) {
    switch (kind) {
        case InstallErrorKind::fileInUse:
            return "A game file is in use. Close the game and press Retry.";
        case InstallErrorKind::diskFull:
            return "There is not enough free space. Free some and press Retry.";
        case InstallErrorKind::failed:
        case InstallErrorKind::stagedFileMissing:
            return "The update could not be installed. Press Retry.";
        case InstallErrorKind::folderHasGame:
            return "That folder already holds a game. Choose another one.";
        case InstallErrorKind::insideLauncher:
            // A move into the game's own ".launcher": the same sentence as the folder check's.
            return "The game cannot live in the launcher's own folder. Choose another one.";
    }
    // Reached only for a value outside the enumerators; it falls back to the generic install
    // sentence.
    return "The update could not be installed. Press Retry.";
}

std::string_view connection_error_text() {
    return "The download failed. Check your connection.";
}

std::string_view game_start_error_text() {
    return "The game could not be started. Press Retry.";
}

}  // namespace quarn
