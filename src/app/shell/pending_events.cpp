/*
 * Bounds the kept events per name and remembers what the running document was handed, so that a
 * replacement document gets it again. keep and take_all serve one document; handed_over and
 * document_replaced carry the newest event of each name across a reload.
 */
#include "app/shell/pending_events.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace quarn {
namespace {

auto named(const std::string& name) {
    // The lambda refers to `name`, so that string must outlive it. keep builds it from event.name
    // and uses it only before moving the event.
    return [&name](const ShellEvent& event) { return event.name == name; };
}

}  // namespace

void PendingEvents::keep(ShellEvent event) {
    const auto same_name = named(event.name);
    if (static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(), same_name)) >=
        kKeptPerName) {
        // count_if has found at least one match, so find_if cannot return end here. The first
        // match is the oldest of the name.
        events_.erase(std::find_if(events_.begin(), events_.end(), same_name));
    }
    events_.push_back(std::move(event));
}

std::vector<ShellEvent> PendingEvents::take_all() {
    return std::exchange(events_, {});
}

void PendingEvents::handed_over(const ShellEvent& event) {
    // The newest of the name goes to the end, so that the order is the order of the newest.
    std::erase_if(handed_, named(event.name));
    handed_.push_back(event);
}

void PendingEvents::document_replaced() {
    std::vector<ShellEvent> again = std::exchange(handed_, {});
    std::erase_if(again, [this](const ShellEvent& event) {
        return std::any_of(events_.begin(), events_.end(), named(event.name));
    });
    if (again.empty()) return;
    again.insert(again.end(), std::make_move_iterator(events_.begin()),
                 std::make_move_iterator(events_.end()));
    events_ = std::move(again);
}

}  // namespace quarn
