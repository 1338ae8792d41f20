#pragma once

// One news post as the backend sends it, checked field by field into a Post, and the rule for
// its picture address.
//
// Everything here is bounded before the session sees it: every text is cut to a fixed number
// of characters (Unicode scalar values, so that a cut never splits one), and a picture address
// must lie on the backend's own origin. The page never fetches a picture itself; the launcher
// fetches it from the backend on the page's behalf, so this rule keeps those requests on the
// backend.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/backend/post.h"
#include "core/url.h"

namespace quarn {

// The most characters that each field of a post keeps.
inline constexpr std::size_t kMaxPostIdChars = 64;
inline constexpr std::size_t kMaxPostTitleChars = 120;
inline constexpr std::size_t kMaxPostBodyChars = 8000;
inline constexpr std::size_t kMaxPostTagChars = 20;
inline constexpr std::size_t kMaxPostPublishedAtChars = 40;
// A longer picture address is refused, not cut.
inline constexpr std::size_t kMaxPictureUrlChars = 500;

// The post that one element of the backend's "posts" array makes, or none when the element
// breaks a rule and is left out. `base` is the backend address, whose origin a picture address
// must share; a picture address that breaks its rule is dropped and the post kept.
std::optional<Post> post_from_json(const nlohmann::json& value, const Url& base);

// The picture address as the launcher keeps it: the parsed URL in its written form, when the
// text is at most kMaxPictureUrlChars characters, parses as an absolute URL, and has the
// scheme (http or https), the host and the effective port of `base`. None otherwise.
std::optional<std::string> check_picture_url(std::optional<std::string_view> text, const Url& base);

}  // namespace quarn
