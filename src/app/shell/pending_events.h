#pragma once

// Events that wait for the page: the window keeps an event here while no page document is
// ready to take it (the page is loading, or a new document is on its way) and hands them all
// over, in the order they were sent, once the page's bridge reports that it runs.
//
// The page keeps events the same way until their first listener comes (the injected bridge),
// with the same bound: the newest kKeptPerName of each name. An event that is sent again and
// again while nobody listens (a snapshot at every progress step) therefore costs a bounded
// amount of memory, and a rare one (the launcher update text) is never pushed out by it.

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

private:
    std::vector<ShellEvent> events_;
};

}  // namespace quarn
