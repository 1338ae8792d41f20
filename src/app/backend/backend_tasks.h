#pragma once

// The two backend requests that the session polls: the game server's status ("api/status") and
// the news posts ("api/news").
//
// Each task makes one request on a client of its own, reads the answer field by field, and
// sends the session exactly one message: StatusFetched or NewsFetched, carrying none when
// anything failed (the request, the JSON, a rule). The session then shows what it last knew.
// The tasks share nothing with the session but the channel and their own copy of the backend
// address, and they log nothing.
//
// The answer must be one JSON value with nothing but JSON white space after it; a byte-order
// mark in front is not part of a JSON value and is refused. A key given twice is not refused:
// the later one counts.

#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "app/backend/backend_client.h"
#include "app/backend/post.h"
#include "app/session/session_msg.h"
#include "core/url.h"

namespace quarn {

// The most posts that a news answer keeps; later elements are not looked at.
inline constexpr std::size_t kMaxNewsPosts = 20;
// The most characters of the server's name that are kept.
inline constexpr std::size_t kMaxServerNameChars = 60;

// The status that an answer of "api/status" gives, or none when it breaks a rule.
std::optional<ServerStatus> status_from_json(std::string_view bytes);

// The posts that an answer of "api/news" gives (the first kMaxNewsPosts that pass
// post_from_json; possibly none of them), or none when the answer has no "posts" array.
std::optional<std::vector<Post>> news_from_json(std::string_view bytes, const Url& base);

// Fetch the status or the news from the backend at `base` and send one StatusFetched or
// NewsFetched on `sender`; a send to a session that has ended is ignored. Each runs on the
// calling thread (a thread of the session's runtime). `shutdown` is the runtime's: it cuts
// every wait short, and a task that is stopped sends nothing.
void status_task(Url base, SessionSender sender, std::stop_token shutdown,
                 BackendTimeouts timeouts = {});
void news_task(Url base, SessionSender sender, std::stop_token shutdown,
               BackendTimeouts timeouts = {});

}  // namespace quarn
