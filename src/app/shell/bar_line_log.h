#pragma once

// The bar's line as text on the standard output, for a launcher that runs where nobody sees its
// window: the demo build prints it when scripts/run.sh runs without a display (the environment
// variable QUARN_DEMO_PRINT_BAR; a product build never does).
//
// The line is the one the page shows at the foot of the window: the launcher update's text
// until the first snapshot, then each snapshot's barText.line. It is printed only when it
// changes, so a download prints its progress a few times a second and an idle launcher nothing.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

class BarLineLog {
public:
    // The line to print for this event, or none when it shows no new line. Any thread.
    std::optional<std::string> next(std::string_view event, std::string_view json);

private:
    std::mutex mutex_;  // guards last_ and snapshot_seen_
    std::string last_;
    bool snapshot_seen_ = false;
};

}  // namespace quarn
