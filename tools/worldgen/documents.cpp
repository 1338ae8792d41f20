/*
 * Builds the JSON text of the world's documents with ordered_json, so keys come out in the order
 * they are inserted. Each document is dumped with a two-space indent and ends in a line feed.
 */
#include "documents.h"

#include <nlohmann/json.hpp>

namespace quarn::world {

using Json = nlohmann::ordered_json;

namespace {

std::string text_of(const Json& doc) {
    return doc.dump(2) + "\n";
}

}  // namespace

std::string status_document(const ServerStatus& status) {
    Json doc = {{"online", status.online},
                {"players", status.players},
                {"maxPlayers", status.maxPlayers},
                {"serverName", status.serverName},
                {"build", nullptr}};
    if (status.build) doc["build"] = *status.build;
    return text_of(doc);
}

std::string news_document(const std::vector<Post>& posts) {
    Json list = Json::array();
    for (const Post& post : posts) {
        Json p = {{"id", post.id}, {"title", post.title}, {"body", post.body}};
        // tag and imageUrl are added only when present. publishedAt is set between them, so the
        // key order is id, title, body, tag, publishedAt, imageUrl.
        if (post.tag) p["tag"] = *post.tag;
        p["publishedAt"] = post.publishedAt;
        if (post.imageUrl) p["imageUrl"] = *post.imageUrl;
        list.push_back(std::move(p));
    }
    return text_of({{"posts", list}});
}

std::string notes_document(const std::vector<NotesEntry>& builds) {
    Json list = Json::array();
    for (const NotesEntry& b : builds) {
        // The entry's `added` list is written under the key "new".
        list.push_back({{"build", b.build},
                        {"date", b.date},
                        {"downloadBytes", b.downloadBytes},
                        {"new", b.added},
                        {"changed", b.changed},
                        {"fixed", b.fixed}});
    }
    return text_of({{"builds", list}});
}

std::string update_description(const std::string& version, const std::string& installer_url,
                               const std::string& signature, const std::string& notes) {
    const Json installer = {{"url", installer_url}, {"signature", signature}};
    // The installer address and signature appear both under platforms and at the top level.
    // pub_date is fixed, so the text depends only on the arguments.
    return text_of({{"version", version},
                    {"notes", notes},
                    {"pub_date", "2026-12-01T00:00:00Z"},
                    {"platforms", {{"linux-x86_64", installer}}},
                    {"url", installer_url},
                    {"signature", signature}});
}

}  // namespace quarn::world
