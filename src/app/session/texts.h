#pragma once

// Every English text that the session puts on the bar, and nothing else: the bar's line and
// button for each kind of bar, the sizes in them, and the sentences that explain a failure.
//
// Only the session turns an error into words, and only into these fixed sentences: no path and
// no message of the system ever reaches the bar. Sizes are written in binary megabytes below
// 1 GiB and in binary gigabytes with one decimal from there on; the byte count goes through a
// 64-bit float on the way, and an exact half rounds to the even digit.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/session/bar.h"
#include "updater/folder_check.h"
#include "updater/install_error.h"

namespace quarn {

// The bar's line, the button's word, and whether the button can be pressed.
struct BarText {
    std::string line{};
    std::string button{};
    bool enabled = false;

    friend bool operator==(const BarText&, const BarText&) = default;
};

BarText bar_text(const Bar& bar);

// "{} MB" below 1 GiB, else "{} GB" with one decimal.
std::string size_text(std::uint64_t bytes);

// The download's amounts: "{} of {} MB" while the total is below 1 GiB, else "{} of {} GB"
// with one decimal; the total alone chooses the unit.
std::string amounts_text(std::uint64_t done, std::uint64_t total);

// Why the game folder cannot be used; empty for a folder that fits.
std::string folder_problem_text(const FolderCheck& check);

// Why an apply, a move or a removal failed. The path and the system's text that the error
// carries are never shown.
std::string_view install_error_text(InstallErrorKind kind);

// A download failed for any reason but a full disk or a cancellation, or nothing is installed
// and no published build is known.
std::string_view connection_error_text();

// Starting the game failed, or play found the bar ready without what starting needs.
std::string_view game_start_error_text();

}  // namespace quarn
