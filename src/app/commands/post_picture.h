#pragma once

// Post pictures: the page never fetches a news post's picture itself. It asks for the picture
// of a post by the post's id, and the launcher fetches it from the address in the latest
// snapshot's news, checks its type and size, and answers it as a data address that the page
// shows directly ("data:image/png;base64,iVBORw0..."), or none.
//
// A fetch is a plain GET on a fresh backend client (backend_client.h: 5 s to connect, 5 s over
// the whole exchange, redirects not followed, nothing of the launcher's own added). It succeeds
// only when
//   - the address is an absolute http or https URL,
//   - the first Content-Type field is visible ASCII (tabs allowed) and, cut before its first
//     ';', trimmed and lower-cased, names one of the four picture types below,
//   - the status is exactly 200 (a redirect is a failure, and its target is never fetched),
//   - the body holds at most kMaxPictureBytes: an announced length above that is refused before
//     anything is read, and the bytes are counted while reading.
// The answer is "data:{type};base64,{body}" in standard base64 with padding; an empty body
// answers "data:{type};base64,".
//
// Every outcome of a fetch, failures included, is kept in the PictureCache under the address
// exactly as the post gives it, and a cached address is answered without a request.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/latest_snapshot.h"
#include "app/session/picture_cache.h"

namespace quarn {

// The largest picture body: 2 MiB. A body of exactly this size is accepted.
inline constexpr std::size_t kMaxPictureBytes = 2 * 1024 * 1024;

// True only for "image/png", "image/jpeg", "image/webp" and "image/gif", byte for byte (the
// caller has lower-cased the type already).
bool is_allowed_picture_type(std::string_view type);

// The picture type that a Content-Type field's value names, or none when the value holds
// anything but visible ASCII and tabs, or when what stands before its first ';', trimmed and
// with ASCII letters lower-cased, is not an allowed picture type.
std::optional<std::string> picture_type_of(std::string_view content_type);

// Fetches the picture at the address: its data address, or none for every failure. Never
// throws.
std::optional<std::string> fetch_picture(std::string_view address);

// The page command: the data address of the picture of the first post in the latest snapshot's
// news whose id is `id`, or none. None without a request and without touching the cache when
// nothing has been published, when no post has the id, or when the first post with it names no
// picture. A cached address is answered from the cache (a cached failure as none); any other
// is fetched, with the cache unlocked, and its outcome stored. Never throws.
std::optional<std::string> post_picture(std::string_view id, const LatestSnapshot& latest,
                                        PictureCache& cache);

}  // namespace quarn
