#include "app/shell/bar_line_log.h"

#include <nlohmann/json.hpp>

namespace quarn {
namespace {

// The text that the event puts on the bar line, or none.
std::optional<std::string> line_of(std::string_view event, std::string_view json) {
    const nlohmann::json payload = nlohmann::json::parse(json, nullptr, false);
    if (event == "launcher-update") {
        if (payload.is_string()) return payload.get<std::string>();
    } else if (event == "snapshot" && payload.is_object()) {
        const auto text = payload.find("barText");
        if (text != payload.end() && text->is_object()) {
            const auto line = text->find("line");
            if (line != text->end() && line->is_string()) return line->get<std::string>();
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> BarLineLog::next(std::string_view event, std::string_view json) {
    std::optional<std::string> line = line_of(event, json);
    if (!line) return std::nullopt;
    std::lock_guard lock(mutex_);
    // As on the page: once the session draws the bar, the launcher update's text is gone.
    if (event == "snapshot") {
        snapshot_seen_ = true;
    } else if (snapshot_seen_) {
        return std::nullopt;
    }
    if (*line == last_) return std::nullopt;
    last_ = *line;
    return line;
}

}  // namespace quarn
