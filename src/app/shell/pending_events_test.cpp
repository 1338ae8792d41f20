/*
 * Checks PendingEvents through its public calls. take_all returns the events in the order kept and
 * empties the store. The per-name bound drops only the oldest of the flooding name.
 * document_replaced puts back the newest handed event of each name exactly once, ahead of the
 * events kept since.
 */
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
    // This keeps kKeptPerName + 10 snapshots, 74 with the bound of 64. The first ten, payloads 0
    // to 9, are each pushed out by a later one.
    for (std::size_t i = 0; i < PendingEvents::kKeptPerName + 10; ++i) {
        pending.keep({"snapshot", std::to_string(i)});
    }
    pending.keep({"launcher-update", "\"second\""});

    const std::vector<ShellEvent> events = pending.take_all();
    // The result is 64 snapshots plus both launcher-update events. The bound counts per name, so
    // the flood never evicts them.
    ASSERT_EQ(events.size(), PendingEvents::kKeptPerName + 2);
    EXPECT_EQ(events.front(), (ShellEvent{"launcher-update", "\"first\""}));
    // The newest snapshots stay, in order.
    EXPECT_EQ(events[1].payload_json, "10");
    // Index 64 holds the last snapshot kept, whose payload is 64 + 9 = 73.
    EXPECT_EQ(events[PendingEvents::kKeptPerName].payload_json,
              std::to_string(PendingEvents::kKeptPerName + 9));
    EXPECT_EQ(events.back(), (ShellEvent{"launcher-update", "\"second\""}));
}

TEST(PendingEvents, ADocumentThatReplacesAGoneOneGetsTheNewestEventOfEachNameItWasHanded) {
    struct Case {
        const char* what;
        std::vector<ShellEvent> handed;
        std::vector<ShellEvent> kept_meanwhile;
        std::vector<ShellEvent> for_the_new_document;
    };
    const ShellEvent update{"launcher-update", "\"Updating the launcher to 0.2.0\u2026\""};
    const ShellEvent update_ended{"launcher-update", "\"\""};
    const ShellEvent first{"snapshot", "{\"n\":1}"};
    const ShellEvent second{"snapshot", "{\"n\":2}"};
    const ShellEvent third{"snapshot", "{\"n\":3}"};
    // In the third case, handed_over moves a repeated name to the end, so update_ended and second
    // come out in the order of their latest handing. In the last case, third is kept, so the
    // handed snapshot is skipped.
    const std::vector<Case> cases = {
        {"nothing handed", {}, {}, {}},
        {"nothing handed, some kept", {}, {first}, {first}},
        {"the newest of each name, in the order of the newest",
         {update, first, update_ended, second},
         {},
         {update_ended, second}},
        {"ahead of what was kept since",
         {update, first},
         {ShellEvent{"test-window-event", "{}"}},
         {update, first, ShellEvent{"test-window-event", "{}"}}},
        {"not when a newer one of the name is kept",
         {update, first, second},
         {third},
         {update, third}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PendingEvents pending;
        // Handed events are recorded before any keep. The kept events therefore make up the queue
        // whose names document_replaced checks against.
        for (const ShellEvent& event : c.handed) pending.handed_over(event);
        for (const ShellEvent& event : c.kept_meanwhile) pending.keep(event);
        pending.document_replaced();
        EXPECT_EQ(pending.take_all(), c.for_the_new_document);
    }
}

TEST(PendingEvents, EachDocumentGetsAHandedEventAgainOnlyOnce) {
    PendingEvents pending;
    const ShellEvent update{"launcher-update", "\"Updating the launcher to 0.2.0\u2026\""};
    pending.handed_over(update);
    // The replacement clears what was handed, which is why the second document_replaced below
    // finds nothing.
    pending.document_replaced();
    EXPECT_EQ(pending.take_all(), std::vector<ShellEvent>{update});

    // A second replacement before the new document was handed anything (its load failed, say)
    // has nothing more to give.
    pending.document_replaced();
    EXPECT_TRUE(pending.take_all().empty());

    // What the new document is handed is remembered for the one after it.
    const ShellEvent snapshot{"snapshot", "{}"};
    // Handing update again after a replacement shows that the memory starts over and records
    // afresh.
    pending.handed_over(update);
    pending.handed_over(snapshot);
    pending.document_replaced();
    EXPECT_EQ(pending.take_all(), (std::vector<ShellEvent>{update, snapshot}));
}

}  // namespace
}  // namespace quarn
