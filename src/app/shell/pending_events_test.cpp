#include "app/shell/pending_events.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn {
namespace {

TEST(PendingEvents, HandsOverEveryKeptEventInTheOrderItWasSentAndThenHoldsNone) {
    PendingEvents pending;
    pending.keep({"launcher-update", "\"Updating the launcher to 0.2.0\u2026\""});
    pending.keep({"snapshot", "{}"});
    pending.keep({"launcher-update", "\"\""});
    EXPECT_EQ(pending.take_all(),
              (std::vector<ShellEvent>{
                  {"launcher-update", "\"Updating the launcher to 0.2.0\u2026\""},
                  {"snapshot", "{}"},
                  {"launcher-update", "\"\""},
              }));
    EXPECT_TRUE(pending.empty());
    EXPECT_TRUE(pending.take_all().empty());
}

TEST(PendingEvents, AFloodOfOneNameDropsOnlyItsOwnOldestAndNeverARareEvent) {
    PendingEvents pending;
    pending.keep({"launcher-update", "\"first\""});
    for (std::size_t i = 0; i < PendingEvents::kKeptPerName + 10; ++i) {
        pending.keep({"snapshot", std::to_string(i)});
    }
    pending.keep({"launcher-update", "\"second\""});

    const std::vector<ShellEvent> events = pending.take_all();
    ASSERT_EQ(events.size(), PendingEvents::kKeptPerName + 2);
    EXPECT_EQ(events.front(), (ShellEvent{"launcher-update", "\"first\""}));
    // The newest snapshots stay, in order.
    EXPECT_EQ(events[1].payload_json, "10");
    EXPECT_EQ(events[PendingEvents::kKeptPerName].payload_json,
              std::to_string(PendingEvents::kKeptPerName + 9));
    EXPECT_EQ(events.back(), (ShellEvent{"launcher-update", "\"second\""}));
}

}  // namespace
}  // namespace quarn
