/*
 * Reads one cached news post through the json_fields description in the header.
 */
#include "app/settings/stored_post.h"

namespace quarn {

std::optional<Post> read_post(std::string_view bytes) {
    return json::read<Post>(bytes);
}

}  // namespace quarn
