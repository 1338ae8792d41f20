/*
 * Serves the post_picture command. It finds the first post with the id in the latest snapshot and
 * answers from the PictureCache when the address is there. Otherwise it fetches the picture,
 * encodes it as a data address and caches the outcome, whether it failed or not. picture_type_of
 * judges the Content-Type value, and fetch_picture wraps the fetch so that no exception reaches
 * the caller.
 */
#include "app/commands/post_picture.h"

#include <array>
#include <cstdint>
#include <exception>
#include <span>
#include <stop_token>
#include <utility>

#include "app/backend/backend_client.h"
#include "core/ascii.h"
#include "core/base64.h"
#include "core/url.h"

namespace quarn {
namespace {

constexpr std::array<std::string_view, 4> kPictureTypes = {"image/png", "image/jpeg", "image/webp",
                                                           "image/gif"};

// DEL (0x7F) and every byte at or above 0x80 fail this test whether char is signed or not.
bool is_visible_ascii_or_tab(char c) {
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
}

bool is_space_or_tab(char c) {
    return c == ' ' || c == '\t';
}

// The first post of the news with this id, or none.
const Post* first_post_with_id(const Snapshot& snapshot, std::string_view id) {
    // A snapshot without a news list counts as having no matching post.
    if (!snapshot.news) return nullptr;
    for (const Post& post : *snapshot.news) {
        if (post.id == id) return &post;
    }
    return nullptr;
}

std::optional<std::string> fetch(std::string_view address) {
    auto url = parse_url(address);
    if (!url || (url->scheme() != "http" && url->scheme() != "https")) return std::nullopt;

    // Without a client the fetch fails, and that failure is cached like any other.
    auto client = backend_client();
    if (!client) return std::nullopt;
    // Nothing stops a picture's fetch early: its time limits bound it.
    const std::stop_token stop;
    auto response = client->send(HttpRequest{std::move(*url), {}}, stop);
    if (!response) return std::nullopt;

    // The type is judged before the status, so a redirect fails on whichever comes first; both
    // must pass either way.
    const auto content_type = response->header("Content-Type");
    if (!content_type) return std::nullopt;
    auto type = picture_type_of(*content_type);
    if (!type) return std::nullopt;
    // Exactly 200 only: 203, 206 and every redirect fail here.
    if (response->status() != 200) return std::nullopt;

    const auto body = read_bounded_body(*response, kMaxPictureBytes, stop);
    if (!body) return std::nullopt;
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(body->data()), body->size());
    // For example, type "image/png" and body "PNG" give "data:image/png;base64,UE5H".
    return "data:" + *type + ";base64," + encode_base64(bytes);
}

}  // namespace

bool is_allowed_picture_type(std::string_view type) {
    for (std::string_view allowed : kPictureTypes) {
        if (type == allowed) return true;
    }
    return false;
}

std::optional<std::string> picture_type_of(std::string_view content_type) {
    for (char c : content_type) {
        if (!is_visible_ascii_or_tab(c)) return std::nullopt;
    }
    // Without ';', find gives npos and substr keeps the whole value; " \t image/webp \t ;" becomes
    // "image/webp", while ";image/png" leaves nothing and is refused.
    std::string_view type = content_type.substr(0, content_type.find(';'));
    while (!type.empty() && is_space_or_tab(type.front())) type.remove_prefix(1);
    while (!type.empty() && is_space_or_tab(type.back())) type.remove_suffix(1);
    std::string lower(type);
    // Only visible ASCII and tabs remain at this point, so lowering cannot turn a non-ASCII byte
    // into an allowed type.
    for (char& c : lower) c = ascii_lower(c);
    if (!is_allowed_picture_type(lower)) return std::nullopt;
    return lower;
}

std::optional<std::string> fetch_picture(std::string_view address) {
    try {
        return fetch(address);
    } catch (const std::exception&) {
        // Memory ran out for a picture: one more way for its fetch to fail.
        return std::nullopt;
    }
}

std::optional<std::string> post_picture(std::string_view id, const LatestSnapshot& latest,
                                        PictureCache& cache) {
    try {
        const std::optional<Snapshot> snapshot = latest ? latest() : std::nullopt;
        if (!snapshot) return std::nullopt;
        const Post* post = first_post_with_id(*snapshot, id);
        if (post == nullptr || !post->imageUrl) return std::nullopt;
        const std::string& address = *post->imageUrl;

        // A cached failure is stored as an empty entry, so it answers none without a request.
        if (auto cached = cache.lookup(address)) return std::move(*cached);
        auto picture = fetch_picture(address);
        // Failures are stored too, so an address that failed is not fetched again while it stays
        // cached.
        cache.store(address, picture);
        return picture;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace quarn
