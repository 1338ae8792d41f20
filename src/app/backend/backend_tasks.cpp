#include "app/backend/backend_tasks.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/backend/backend_json.h"
#include "app/backend/backend_post.h"
#include "core/unicode.h"
#include "manifest/document_rules.h"

namespace quarn {
namespace {

using Json = nlohmann::json;

// A player count: a JSON integer without fraction or exponent, not negative, below 2^32.
// The parser holds 5.0 and 1e3 as doubles, so they are no integers here.
std::optional<std::uint32_t> count(const Json* value) {
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    if (value == nullptr) return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto n = value->get<std::uint64_t>();
        if (n > kMax) return std::nullopt;
        return static_cast<std::uint32_t>(n);
    }
    // "-0" is the one integer that the parser holds as signed and that is not negative.
    if (value->is_number_integer() && value->get<std::int64_t>() == 0) return 0;
    return std::nullopt;
}

// Runs a task's work, turning an exception (memory running out) into a failure like any other,
// and sends its one message unless the runtime is shutting down.
template <class Message, class Work>
void run_task(const SessionSender& sender, const std::stop_token& shutdown, Work work) {
    decltype(work()) result;
    try {
        result = work();
    } catch (...) {
        result.reset();
    }
    if (shutdown.stop_requested()) return;
    try {
        (void)sender.send(Message{std::move(result)});
    } catch (...) {
        // Only memory running out makes a send throw; there is nobody to tell then.
    }
}

}  // namespace

std::optional<ServerStatus> status_from_json(std::string_view bytes) {
    auto value = parse_backend_json(bytes);
    if (!value) return std::nullopt;

    ServerStatus status;
    if (const Json* build = json_member(*value, "build"); build != nullptr && !build->is_null()) {
        if (!build->is_string()) return std::nullopt;
        const auto& text = build->get_ref<const std::string&>();
        if (!is_valid_build(text)) return std::nullopt;
        status.build = text;
    }
    const Json* online = json_member(*value, "online");
    if (online == nullptr || !online->is_boolean()) return std::nullopt;
    status.online = online->get<bool>();
    if (status.online && !status.build) return std::nullopt;

    auto players = count(json_member(*value, "players"));
    auto max_players = count(json_member(*value, "maxPlayers"));
    if (!players || !max_players) return std::nullopt;
    status.players = *players;
    status.maxPlayers = *max_players;

    const Json* name = json_member(*value, "serverName");
    if (name == nullptr || !name->is_string()) return std::nullopt;
    status.serverName = cut_to_scalars(name->get_ref<const std::string&>(), kMaxServerNameChars);
    return status;
}

std::optional<std::vector<Post>> news_from_json(std::string_view bytes, const Url& base) {
    auto value = parse_backend_json(bytes);
    if (!value) return std::nullopt;
    const Json* posts = json_member(*value, "posts");
    if (posts == nullptr || !posts->is_array()) return std::nullopt;

    std::vector<Post> kept;
    for (const Json& element : *posts) {
        if (kept.size() == kMaxNewsPosts) break;
        if (auto post = post_from_json(element, base)) kept.push_back(std::move(*post));
    }
    return kept;
}

void status_task(Url base, SessionSender sender, std::stop_token shutdown,
                 BackendTimeouts timeouts) {
    run_task<StatusFetched>(sender, shutdown, [&]() -> std::optional<ServerStatus> {
        auto body = backend_get(base, "api/status", shutdown, timeouts);
        if (!body) return std::nullopt;
        return status_from_json(*body);
    });
}

void news_task(Url base, SessionSender sender, std::stop_token shutdown, BackendTimeouts timeouts) {
    run_task<NewsFetched>(sender, shutdown, [&]() -> std::optional<std::vector<Post>> {
        auto body = backend_get(base, "api/news", shutdown, timeouts);
        if (!body) return std::nullopt;
        return news_from_json(*body, base);
    });
}

}  // namespace quarn
