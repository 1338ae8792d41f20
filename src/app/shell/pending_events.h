#pragma once

// Events that wait for the page: the window keeps an event here while no page document is
// ready to take it (the page is loading, or a new document is on its way) and hands them all
// over, in the order they were sent, once the page's bridge reports that it runs.
//
// The page keeps events the same way until their first listener comes (the injected bridge),
// with the same bound: the newest kKeptPerName of each name. An event that is sent again and
// again while nobody listens (a snapshot at every progress step) therefore costs a bounded
// amount of memory, and a rare one (the launcher update text) is never pushed out by it.
//
// A document can also go while it runs: its web process crashed and the page is loaded again,
// or the page loaded itself anew. What the old document was handed went with it, and the page
// must not lose a rare event that way (the launcher update text shows until the first snapshot
// and is never sent again). So the newest event of each name that a document was handed is
// remembered, and when a new document replaces it, each of those is kept for the new one,
// unless a newer event of the same name already waits for it. The new document gets each at
// most once; the old one, gone, gets nothing more. Every event is newest-wins on the page
// (a snapshot replaces the one before, so does the update text), so only the newest counts.

#include <cstddef>
#include <string>
#include <vector>

namespace quarn {

struct ShellEvent {
    std::string name;
    std::string payload_json;
    friend bool operator==(const ShellEvent&, const ShellEvent&) = default;
};

class PendingEvents {
public:
    static constexpr std::size_t kKeptPerName = 64;

    // Keeps the event; drops the oldest kept event of the same name when it has kKeptPerName.
    void keep(ShellEvent event);
    // Every kept event in the order it was kept; nothing is kept afterwards.
    std::vector<ShellEvent> take_all();
    bool empty() const { return events_.empty(); }

    // The running document was handed the event.
    void handed_over(const ShellEvent& event);
    // A new document replaces the one that was handed events: the newest of each name that it
    // was handed is kept again, ahead of the events kept since and in the order it was handed,
    // unless an event of that name is kept already. Nothing handed is remembered afterwards.
    void document_replaced();

private:
    std::vector<ShellEvent> events_;
    // The newest event of each name handed to the running document, oldest first.
    std::vector<ShellEvent> handed_;
};

}  // namespace quarn
