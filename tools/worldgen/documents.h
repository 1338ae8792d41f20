#pragma once

// The documents of a made-up game world, written as its servers would serve them: the
// backend's "api/status" and "api/news", the file host's patch notes, and the launcher's update
// description "launcher/update.json". The status and the posts are the launcher's own records,
// so a test can compare what the launcher shows with what the world served.

#include <cstdint>
#include <string>
#include <vector>

#include "app/backend/post.h"

namespace quarn::world {

// {"online": ..., "players": ..., "maxPlayers": ..., "serverName": ..., "build": ... or null}
std::string status_document(const ServerStatus& status);
// {"posts": [{"id", "title", "body", "tag", "publishedAt", "imageUrl"}, ...]}; a tag or picture
// that a post does not have is left out.
std::string news_document(const std::vector<Post>& posts);

struct NotesEntry {
    std::string build;
    std::string date;  // "2026-12-01"
    std::uint64_t downloadBytes = 0;
    std::vector<std::string> added;  // the "new" section
    std::vector<std::string> changed;
    std::vector<std::string> fixed;
};
// {"builds": [...]} in the order given (the newest first, as the page shows them).
std::string notes_document(const std::vector<NotesEntry>& builds);

// An update description naming `version`, with an installer address and its signature for
// Linux on x86-64 and at the top level.
std::string update_description(const std::string& version, const std::string& installer_url,
                               const std::string& signature, const std::string& notes);

}  // namespace quarn::world
