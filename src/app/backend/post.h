#pragma once

// What the game backend tells the launcher: the game server's state and the news posts.
//
// Both are plain values. They are built from the backend's answers by the backend client, which
// bounds every text, and a list of posts is also kept in the settings file as the cached news.
// Equality is field by field, texts byte for byte; the session compares them to publish and to
// save only what changed.

#include <cstdint>
#include <optional>
#include <string>

namespace quarn {

// The game server's state, from "api/status".
struct ServerStatus {
    bool online = false;
    std::uint32_t players = 0;
    std::uint32_t maxPlayers = 0;
    std::string serverName;            // at most 60 characters
    std::optional<std::string> build;  // a build identifier; always present while online

    friend bool operator==(const ServerStatus&, const ServerStatus&) = default;
};

// One news post, from "api/news" or from the cached news of the settings file.
struct Post {
    std::string id;                       // 1 to 64 characters
    std::string title;                    // at most 120 characters, not only white space
    std::string body;                     // at most 8,000 characters
    std::optional<std::string> tag;       // 1 to 20 characters, not only white space
    std::string publishedAt;              // at most 40 characters, as the backend wrote it
    std::optional<std::string> imageUrl;  // on the backend's own origin

    friend bool operator==(const Post&, const Post&) = default;
};

}  // namespace quarn
