#include "app/shell/pending_events.h"

#include <algorithm>
#include <utility>

namespace quarn {

void PendingEvents::keep(ShellEvent event) {
    const auto same_name = [&](const ShellEvent& kept) { return kept.name == event.name; };
    if (static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(), same_name)) >=
        kKeptPerName) {
        events_.erase(std::find_if(events_.begin(), events_.end(), same_name));
    }
    events_.push_back(std::move(event));
}

std::vector<ShellEvent> PendingEvents::take_all() {
    return std::exchange(events_, {});
}

}  // namespace quarn
