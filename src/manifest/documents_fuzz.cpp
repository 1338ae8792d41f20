// Feeds arbitrary bytes to every document reader, the document rules and the Unicode helpers
// they rest on. Nothing may crash, hang or leak; whatever reads as a manifest must write back and
// read again to an equal record, and everything the reader accepts must be UTF-8 text. Two
// shorter roads are held to the longer ones they stand for: the JSON parser to nlohmann-json's
// on what is one well-formed JSON text and on every value, key and string it holds, and the path
// rule's road for ASCII text to the road by characters.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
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

// The events of one JSON text written out as one string, the same way for both parsers, so that
// they can be compared whole: every value with its kind (and an integer with its bits), every
// key and string byte for byte after its escapes, and every opening and closing.
void note_text(std::string& events, char kind, std::string_view text) {
    events += kind;
    events += std::to_string(text.size());
    events += ':';
    events += text;
}

void note_number(std::string& events, char kind, std::uint64_t bits) {
    events += kind;
    events += std::to_string(bits);
    events += ';';
}

// nlohmann-json's parser as the reference: it takes every event and writes it down, and it
// notes how deep its arrays and objects go, since the rules refuse more than kMaxDepth open.
class Reference {
public:
    using Json = nlohmann::json;
    bool null() { return note('n'); }
    bool boolean(bool value) { return note(value ? 't' : 'f'); }
    bool number_integer(Json::number_integer_t value) {
        note_number(events_, '-', static_cast<std::uint64_t>(value));
        return true;
    }
    bool number_unsigned(Json::number_unsigned_t value) {
        note_number(events_, '+', value);
        return true;
    }
    bool number_float(Json::number_float_t, const Json::string_t&) { return note('o'); }
    bool string(Json::string_t& value) {
        note_text(events_, 's', value);
        return true;
    }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open('{'); }
    bool key(Json::string_t& value) {
        note_text(events_, 'k', value);
        return true;
    }
    bool end_object() { return close('}'); }
    bool start_array(std::size_t) { return open('['); }
    bool end_array() { return close(']'); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        out_of_range_ = error.id == kNumberOverflow;
        return false;
    }

    bool out_of_range() const { return out_of_range_; }
    int deepest() const { return deepest_; }
    const std::string& events() const { return events_; }

private:
    bool note(char c) {
        events_ += c;
        return true;
    }
    bool open(char c) {
        events_ += c;
        deepest_ = std::max(deepest_, ++depth_);
        return true;
    }
    bool close(char c) {
        events_ += c;
        --depth_;
        return true;
    }

    static constexpr int kNumberOverflow = 406;  // a number beyond the range of a double
    std::string events_;
    int depth_ = 0;
    int deepest_ = 0;
    bool out_of_range_ = false;
};

// The reader's side: a slot and a frame that take every value and write it down as above.
namespace json_detail = quarn::json::detail;

json_detail::Slot recording_slot(std::string& events);

class RecordingFrame final : public json_detail::Frame {
public:
    RecordingFrame(std::string& events, bool object) : events_(events), object_(object) {}
    std::optional<json_detail::Slot> key(std::string_view key) override {
        note_text(events_, 'k', key);
        return recording_slot(events_);
    }
    std::optional<json_detail::Slot> element() override { return recording_slot(events_); }
    bool close() override {
        events_ += object_ ? '}' : ']';
        return true;
    }

private:
    std::string& events_;
    bool object_;
};

bool record_scalar(void* target, const json_detail::Scalar& value) {
    std::string& events = *static_cast<std::string*>(target);
    using Kind = json_detail::Scalar::Kind;
    switch (value.kind) {
        case Kind::null:
            events += 'n';
            break;
        case Kind::boolean:
            events += value.number != 0 ? 't' : 'f';
            break;
        case Kind::negative:
            note_number(events, '-', value.number);
            break;
        case Kind::natural:
            note_number(events, '+', value.number);
            break;
        case Kind::other_number:
            events += 'o';
            break;
        case Kind::string:
            note_text(events, 's', value.text);
            break;
    }
    return true;
}

std::unique_ptr<json_detail::Frame> record_open(void* target, bool object) {
    std::string& events = *static_cast<std::string*>(target);
    events += object ? '{' : '[';
    return std::make_unique<RecordingFrame>(events, object);
}

json_detail::Slot recording_slot(std::string& events) {
    return json_detail::Slot{&events, &record_scalar, &record_open};
}

// The reference differs from the rules in known ways, and such texts are left out: it takes a
// NUL byte for the end of the input, skips a byte-order mark, and gives up on a number beyond
// the range of a double, which the rules read (and a skipped value may hold). Nesting deeper
// than the rules allow must be refused where it is read, and accepted where it is skipped.
void compare_with_reference_parser(std::string_view bytes) {
    if (bytes.find('\0') != std::string_view::npos || bytes.starts_with("\xEF\xBB\xBF")) return;
    Reference reference;
    const bool theirs = nlohmann::json::sax_parse(bytes.data(), bytes.data() + bytes.size(),
                                                  &reference, nlohmann::json::input_format_t::json,
                                                  /*strict=*/true);
    if (!theirs && reference.out_of_range()) return;
    require(json_detail::parse(bytes, json_detail::Slot{}) == theirs);

    std::string ours;
    const bool read = json_detail::parse(bytes, recording_slot(ours));
    if (!theirs || reference.deepest() > quarn::json::kMaxDepth) {
        require(!read);
        return;
    }
    require(read);
    require(ours == reference.events());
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
