/*
 * Reads the launcher's update description from JSON bytes, forms its endpoint and an installer's
 * expected trusted comment, and compares build versions. json::read fills the private Document,
 * Platforms and PlatformEntry shapes from the keys their json_fields tuples list.
 * read_update_description then picks the installer from this platform's entry or from the top
 * level. Versions are split on dots, and their digit runs are compared by length and text, so no
 * run is ever turned into an integer.
 */
#include "app/selfupdate/update_description.h"

#include <tuple>
#include <vector>

#include "core/json_reader.h"
#include "manifest/document_rules.h"

namespace quarn {

namespace {

// The records as the description holds them; the installer is picked from them afterwards.
struct PlatformEntry {
    static constexpr bool kJsonObjectOnly = true;
    std::string url;
    std::string signature;
};
// Both keys are required, so an entry for this platform that lacks either one fails the whole read
// rather than falling back to the top level, as the tests show.
inline auto json_fields(const PlatformEntry*) {
    return std::tuple{json::required("url", &PlatformEntry::url),
                      json::required("signature", &PlatformEntry::signature)};
}

// Only this platform's entry is kept; the others are skipped (they must still be JSON).
struct Platforms {
    static constexpr bool kJsonObjectOnly = true;
    std::optional<PlatformEntry> ours;
};
inline auto json_fields(const Platforms*) {
    return std::tuple{json::optional(kUpdatePlatform, &Platforms::ours)};
}

struct Document {
    static constexpr bool kJsonObjectOnly = true;
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<Platforms> platforms;
    std::optional<std::string> url;
    std::optional<std::string> signature;
};
inline auto json_fields(const Document*) {
    return std::tuple{json::required("version", &Document::version),
                      json::optional("notes", &Document::notes),
                      json::optional("pub_date", &Document::pub_date),
                      json::optional("platforms", &Document::platforms),
                      json::optional("url", &Document::url),
                      json::optional("signature", &Document::signature)};
}

// A run of digits without its leading zeros ("007" is "7", "000" is "").
std::string_view significant(std::string_view digits) {
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view{} : digits.substr(first);
}

// Splits at every dot into runs without leading zeros: an empty text gives one empty part, and
// "0.10.0" gives "", "10", "". When no dot is left, the substr length wraps to a huge count, which
// substr clamps to the rest of the text.
std::vector<std::string_view> split_parts(std::string_view build) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = build.find('.', start);
        parts.push_back(significant(build.substr(start, dot - start)));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

}  // namespace

std::optional<UpdateDescription> read_update_description(std::string_view bytes) {
    auto document = json::read<Document>(bytes);
    if (!document) return std::nullopt;

    UpdateDescription out{std::move(document->version),
                          std::move(document->notes),
                          std::move(document->pub_date),
                          {}};
    // This platform's entry wins over the top level. Only when that entry is absent are both
    // top-level fields needed, and a lone url or signature refuses the description.
    if (document->platforms && document->platforms->ours) {
        out.installer = {std::move(document->platforms->ours->url),
                         std::move(document->platforms->ours->signature)};
    } else if (document->url && document->signature) {
        out.installer = {std::move(*document->url), std::move(*document->signature)};
    } else {
        return std::nullopt;
    }
    return out;
}

std::optional<Url> update_endpoint(const Url& file_host_base) {
    return parse_url(kUpdateDescriptionPath, &file_host_base);
}

std::string installer_trusted_comment(std::string_view version, std::string_view platform) {
    std::string comment(kUpdateProduct);
    comment += ' ';
    comment += version;
    comment += ' ';
    comment += platform;
    return comment;
}

bool is_newer_version(std::string_view candidate, std::string_view running) {
    // The loop reads b at every index of a, so it relies on is_valid_build giving both texts the
    // same number of parts. A malformed text on either side means no update.
    if (!is_valid_build(candidate) || !is_valid_build(running)) return false;
    const auto a = split_parts(candidate);
    const auto b = split_parts(running);
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Without leading zeros, a longer run of digits is the larger number; runs of one
        // length compare as texts.
        if (a[i].size() != b[i].size()) return a[i].size() > b[i].size();
        if (a[i] != b[i]) return a[i] > b[i];
    }
    return false;
}

}  // namespace quarn
