#pragma once

// A news post as the settings file keeps it among the cached news.
//
// A stored post is taken back as it was written: the bounds that the backend client puts on a
// fresh post (lengths, white space, the picture's origin) were applied when it arrived and are
// not applied again. Only its form is checked: "id", "title", "body" and "publishedAt" are
// strings that must be given, "tag" and "imageUrl" are strings that may be left out or null,
// other keys are skipped, and a key given twice refuses the post. The array form holds the six
// values in that order. A post that is refused makes the whole settings file unreadable.

#include <optional>
#include <string_view>
#include <tuple>

#include "app/backend/post.h"
#include "core/json_reader.h"

namespace quarn {

// The description through which the settings file reads its cached news (core/json_reader.h).
inline auto json_fields(const Post*) {
    return std::tuple{json::required("id", &Post::id),
                      json::required("title", &Post::title),
                      json::required("body", &Post::body),
                      json::optional("tag", &Post::tag),
                      json::required("publishedAt", &Post::publishedAt),
                      json::optional("imageUrl", &Post::imageUrl)};
}

// Reads one stored post on its own; none when it is refused.
std::optional<Post> read_post(std::string_view bytes);

}  // namespace quarn
