#include "app/shell/bar_line_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn {
namespace {

std::string snapshot_with_line(const std::string& line) {
    return R"({"bar":{"kind":"checking"},"barText":{"button":"PLAY","enabled":false,"line":")" +
           line + R"("},"settings":{}})";
}

TEST(BarLineLog, PrintsTheBarsLineEachTimeItChanges) {
    struct Step {
        std::string event;
        std::string json;
        std::optional<std::string> printed;
    };
    const std::vector<Step> steps = {
        {"launcher-update", R"("Updating the launcher to 0.2.0…")",
         "Updating the launcher to 0.2.0…"},
        // The update failed: the page's line empties, which is printed as an empty line.
        {"launcher-update", R"("")", ""},
        {"snapshot", snapshot_with_line("Checking for updates…"), "Checking for updates…"},
        // The same line again, with other parts of the snapshot changed: nothing.
        {"snapshot", snapshot_with_line("Checking for updates…"), std::nullopt},
        {"snapshot", snapshot_with_line("Updating to 1.0.0 · 1 of 3 MB"),
         "Updating to 1.0.0 · 1 of 3 MB"},
        // After the first snapshot the bar is the session's alone.
        {"launcher-update", R"("Updating the launcher to 0.3.0…")", std::nullopt},
        // Events that carry no line, and payloads that are not what they should be.
        {"test-window-event", R"({"event":"focused"})", std::nullopt},
        {"snapshot", "not json", std::nullopt},
        {"snapshot", R"({"barText":{"line":5}})", std::nullopt},
        {"snapshot", snapshot_with_line("Up to date · build 1.0.0"), "Up to date · build 1.0.0"},
    };
    BarLineLog log;
    for (const Step& step : steps) {
        EXPECT_EQ(log.next(step.event, step.json), step.printed) << step.event << " " << step.json;
    }
}

}  // namespace
}  // namespace quarn
