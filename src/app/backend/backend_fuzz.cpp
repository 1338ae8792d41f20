// Fuzz target of the backend's answers: no answer makes the status or news reader crash, and
// whatever they accept keeps the bounds that the session and the page rely on: texts within
// their characters, an online status with a valid build, at most twenty posts, and picture
// addresses only on the backend's own origin.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/backend/backend_post.h"
#include "app/backend/backend_tasks.h"
#include "core/unicode.h"
#include "manifest/document_rules.h"

namespace {

void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const quarn::Url base = *quarn::parse_url("https://news.example:8443/api/");
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    if (auto status = quarn::status_from_json(bytes)) {
        require(quarn::scalar_count(status->serverName) <= quarn::kMaxServerNameChars,
                "server name length");
        require(!status->online || status->build, "online without a build");
        require(!status->build || quarn::is_valid_build(*status->build), "build identifier");
    }

    if (auto posts = quarn::news_from_json(bytes, base)) {
        require(posts->size() <= quarn::kMaxNewsPosts, "number of posts");
        for (const quarn::Post& post : *posts) {
            require(!post.id.empty(), "empty id");
            require(quarn::scalar_count(post.id) <= quarn::kMaxPostIdChars, "id length");
            require(quarn::scalar_count(post.title) <= quarn::kMaxPostTitleChars, "title length");
            require(quarn::scalar_count(post.body) <= quarn::kMaxPostBodyChars, "body length");
            require(quarn::scalar_count(post.publishedAt) <= quarn::kMaxPostPublishedAtChars,
                    "publishedAt length");
            require(!post.tag || quarn::scalar_count(*post.tag) <= quarn::kMaxPostTagChars,
                    "tag length");
            if (post.imageUrl) {
                auto url = quarn::parse_url(*post.imageUrl);
                require(url && url->origin() == base.origin(), "picture off the origin");
            }
        }
    }
    return 0;
}
