// Feeds arbitrary bytes to every document reader, the document rules and the Unicode helpers
// they rest on. Nothing may crash, hang or leak; whatever reads as a manifest must write back and
// read again to an equal record, and everything the reader accepts must be UTF-8 text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/unicode.h"
#include "manifest/document_rules.h"
#include "manifest/documents.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

void check_unicode(std::string_view text) {
    const std::size_t count = quarn::scalar_count(text);
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, count / 2, count}) {
        const std::string_view cut = quarn::cut_to_scalars(text, n);
        require(text.starts_with(cut));
        require(quarn::scalar_count(cut) == std::min(n, count));
    }
    require(quarn::cut_to_scalars(text, count) == text);
    const std::string_view trimmed = quarn::trim_trailing_white_space(text);
    require(text.starts_with(trimmed));
    const std::string lowered = quarn::to_lower_full(text);
    if (quarn::is_valid_utf8(text)) require(quarn::is_valid_utf8(lowered));
}

void check_manifest_round_trip(const quarn::Manifest& manifest) {
    require(quarn::is_valid_utf8(manifest.build) && quarn::is_valid_utf8(manifest.exe));
    for (const quarn::FileEntry& entry : manifest.files) {
        require(quarn::is_valid_utf8(entry.path) && quarn::is_valid_utf8(entry.sha256));
    }
    const std::string written = quarn::write_manifest(manifest);
    const auto again = quarn::read_manifest(written);
    require(again && *again == manifest);
    require(quarn::write_manifest(*again) == written);

    const quarn::Latest latest{manifest.sequence, manifest.build,
                               "game/manifests/" + std::to_string(manifest.sequence) + ".json"};
    (void)quarn::check_manifest(manifest, latest);
    for (const quarn::FileEntry& entry : manifest.files) {
        (void)quarn::is_safe_relative_path(entry.path);
        require(quarn::find_file_entry(manifest.files, entry.path) != nullptr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    if (const auto config = quarn::read_config(bytes)) {
        require(quarn::is_valid_utf8(config->backendUrl) && quarn::is_valid_utf8(config->server));
        (void)quarn::check_config(*config);
    }
    if (const auto latest = quarn::read_latest(bytes)) (void)quarn::check_latest(*latest);
    if (const auto manifest = quarn::read_manifest(bytes)) check_manifest_round_trip(*manifest);
    if (const auto optional = quarn::read_optional_manifest(bytes)) {
        if (*optional) check_manifest_round_trip(**optional);
    }
    (void)quarn::parse_notes(bytes);

    // The rules are predicates over any text, not only over what a reader accepted.
    (void)quarn::is_valid_build(bytes);
    (void)quarn::is_safe_relative_path(bytes);
    (void)quarn::is_valid_host_port(bytes, true);
    (void)quarn::is_valid_host_port(bytes, false);
    (void)quarn::check_config(quarn::Config{std::string(bytes), std::string(bytes)});
    check_unicode(bytes);
    return 0;
}
