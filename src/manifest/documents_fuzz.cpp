// Feeds arbitrary bytes to every document reader, the document rules and the Unicode helpers
// they rest on. Nothing may crash, hang or leak; whatever reads as a manifest must write back and
// read again to an equal record, and everything the reader accepts must be UTF-8 text. Two
// shorter roads are held to the longer ones they stand for: the JSON parser to nlohmann-json's
// on what is one well-formed JSON text and what its strings hold, and the path rule's road for
// ASCII text to the road by characters.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_reader.h"
#include "core/unicode.h"
#include "manifest/document_rules.h"
#include "manifest/documents.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

// nlohmann-json's parser as the reference of what is one well-formed JSON text: its events are
// all taken, so only the syntax, the escapes and the UTF-8 of the strings decide.
class AcceptAll {
public:
    using Json = nlohmann::json;
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(Json::number_integer_t) { return true; }
    bool number_unsigned(Json::number_unsigned_t) { return true; }
    bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
    bool string(Json::string_t&) { return true; }
    bool binary(Json::binary_t&) { return true; }
    bool start_object(std::size_t) { return true; }
    bool key(Json::string_t&) { return true; }
    bool end_object() { return true; }
    bool start_array(std::size_t) { return true; }
    bool end_array() { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        out_of_range_ = error.id == kNumberOverflow;
        return false;
    }
    bool out_of_range() const { return out_of_range_; }

private:
    static constexpr int kNumberOverflow = 406;  // a number beyond the range of a double
    bool out_of_range_ = false;
};

// The reference differs from the rules in three known ways, and such texts are left out: it
// takes a NUL byte for the end of the input, skips a byte-order mark, and gives up on a number
// beyond the range of a double, which the rules read (and a skipped value may hold).
void compare_with_reference_parser(std::string_view bytes) {
    if (bytes.find('\0') != std::string_view::npos || bytes.starts_with("\xEF\xBB\xBF")) return;
    AcceptAll all;
    const bool theirs = nlohmann::json::sax_parse(bytes.data(), bytes.data() + bytes.size(), &all,
                                                  nlohmann::json::input_format_t::json, true);
    if (!theirs && all.out_of_range()) return;
    require(quarn::json::detail::parse(bytes, quarn::json::detail::Slot{}) == theirs);

    // What a string holds after its escapes, compared where the text is an array of strings.
    const auto strings = quarn::json::read<std::vector<std::string>>(bytes);
    if (!theirs) {
        require(!strings);
        return;
    }
    const nlohmann::json value = nlohmann::json::parse(bytes.data(), bytes.data() + bytes.size());
    bool all_strings = value.is_array();
    if (all_strings) {
        for (const auto& element : value) all_strings = all_strings && element.is_string();
    }
    require(strings.has_value() == all_strings);
    if (!all_strings) return;
    require(strings->size() == value.size());
    for (std::size_t i = 0; i < strings->size(); ++i) {
        require((*strings)[i] == value[i].get_ref<const std::string&>());
    }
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
        require(quarn::is_safe_relative_path(entry.path) ==
                quarn::rules_detail::is_safe_relative_path_by_characters(entry.path));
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
    compare_with_reference_parser(bytes);

    // The rules are predicates over any text, not only over what a reader accepted.
    (void)quarn::is_valid_build(bytes);
    require(quarn::is_safe_relative_path(bytes) ==
            quarn::rules_detail::is_safe_relative_path_by_characters(bytes));
    (void)quarn::is_valid_host_port(bytes, true);
    (void)quarn::is_valid_host_port(bytes, false);
    (void)quarn::check_config(quarn::Config{std::string(bytes), std::string(bytes)});
    check_unicode(bytes);
    return 0;
}
