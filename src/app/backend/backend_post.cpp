#include "app/backend/backend_post.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/backend/backend_json.h"
#include "core/unicode.h"

namespace quarn {
namespace {

using Json = nlohmann::json;

bool is_absent_or_null(const Json* value) {
    return value == nullptr || value->is_null();
}

// The Unicode White_Space property decides, so a title of no-break or ideographic spaces is as
// empty as one of ASCII spaces.
bool has_non_white_space(std::string_view text) {
    return !trim_white_space(text).empty();
}

std::string cut(std::string_view text, std::size_t max_chars) {
    return std::string(cut_to_scalars(text, max_chars));
}

// A numeric id as text. JSON holds an integer without fraction or exponent that fits 64 bits as
// an integer; every other number (5.5, 1e3, an integer beyond 64 bits) as a double, which
// std::to_chars writes in the shortest form that reads back as the same double.
std::optional<std::string> number_text(const Json& number) {
    switch (number.type()) {
        case Json::value_t::number_unsigned:
            return std::to_string(number.get<std::uint64_t>());
        case Json::value_t::number_integer:
            return std::to_string(number.get<std::int64_t>());
        case Json::value_t::number_float: {
            std::array<char, 64> buffer;
            auto [end, error] =
                std::to_chars(buffer.data(), buffer.data() + buffer.size(), number.get<double>());
            if (error != std::errc()) return std::nullopt;
            return std::string(buffer.data(), end);
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<Post> post_from_json(const Json& value, const Url& base) {
    const Json* id = json_member(value, "id");
    std::optional<std::string> id_text;
    if (id != nullptr && id->is_string()) {
        id_text = id->get<std::string>();
    } else if (id != nullptr) {
        id_text = number_text(*id);
    }
    if (!id_text) return std::nullopt;

    const Json* title = json_member(value, "title");
    if (title == nullptr || !title->is_string()) return std::nullopt;
    const auto& title_text = title->get_ref<const std::string&>();
    if (id_text->empty() || !has_non_white_space(title_text)) return std::nullopt;

    Post post;
    post.id = cut(*id_text, kMaxPostIdChars);
    // The title is cut but not trimmed: its white space is the backend's to choose.
    post.title = cut(title_text, kMaxPostTitleChars);

    const Json* body = json_member(value, "body");
    if (body == nullptr || !body->is_string()) return std::nullopt;
    post.body = cut(body->get_ref<const std::string&>(), kMaxPostBodyChars);

    if (const Json* tag = json_member(value, "tag"); !is_absent_or_null(tag)) {
        if (!tag->is_string()) return std::nullopt;
        const auto& tag_text = tag->get_ref<const std::string&>();
        if (has_non_white_space(tag_text)) post.tag = cut(tag_text, kMaxPostTagChars);
    }

    const Json* published_at = json_member(value, "publishedAt");
    if (published_at == nullptr || !published_at->is_string()) return std::nullopt;
    post.publishedAt = cut(published_at->get_ref<const std::string&>(), kMaxPostPublishedAtChars);

    if (const Json* image_url = json_member(value, "imageUrl"); !is_absent_or_null(image_url)) {
        if (!image_url->is_string()) return std::nullopt;
        post.imageUrl = check_picture_url(image_url->get_ref<const std::string&>(), base);
    }
    return post;
}

std::optional<std::string> check_picture_url(std::optional<std::string_view> text,
                                             const Url& base) {
    if (!text || scalar_count(*text) > kMaxPictureUrlChars) return std::nullopt;
    auto url = parse_url(*text);
    if (!url) return std::nullopt;
    if (url->scheme() != "http" && url->scheme() != "https") return std::nullopt;
    if (url->scheme() != base.scheme()) return std::nullopt;
    // Hosts are compared as the parser holds them: a domain after its normalisation, an address
    // in its one serialised form, so 127.1 and 127.0.0.1 are the same host.
    if (url->host_kind() != base.host_kind() || url->host() != base.host()) return std::nullopt;
    // The parser holds no port where the written one is its scheme's default, and both schemes
    // are equal here, so equal ports as held are equal effective ports.
    if (url->port() != base.port()) return std::nullopt;
    return url->href();
}

}  // namespace quarn
