/*
 * Reads each document record through the field lists that documents.h declares, and writes a
 * manifest back as compact JSON. Every reader hands its exact bytes to json::read for its record
 * type. The writer builds the text by hand, one pair at a time. append_key decides where a
 * separating comma goes, so the output has no whitespace and its keys follow the order of the
 * manifest's field list.
 */
#include "manifest/documents.h"

#include "core/json_writer.h"

namespace quarn {

std::optional<Config> read_config(std::string_view bytes) {
    return json::read<Config>(bytes);
}

std::optional<Latest> read_latest(std::string_view bytes) {
    return json::read<Latest>(bytes);
}

std::optional<Manifest> read_manifest(std::string_view bytes) {
    return json::read<Manifest>(bytes);
}

std::optional<std::optional<Manifest>> read_optional_manifest(std::string_view bytes) {
    return json::read<std::optional<Manifest>>(bytes);
}

std::optional<Notes> parse_notes(std::string_view bytes) {
    return json::read<Notes>(bytes);
}

namespace {

// Writes the key of a pair, preceded by the comma that separates it from the pair before.
void append_key(std::string& out, std::string_view key, bool first = false) {
    if (!first) out.push_back(',');
    json::append_string(out, key);
    out.push_back(':');
}

// Writes a whole key and string pair; first is true only for the opening pair of an object, where
// no comma may come before it.
void append_text(std::string& out, std::string_view key, std::string_view text,
                 bool first = false) {
    append_key(out, key, first);
    json::append_string(out, text);
}

}  // namespace

std::string write_manifest(const Manifest& manifest) {
    std::string out;
    // Roughly what a typical entry takes, so that a large manifest is written in one buffer.
    out.reserve(128 + manifest.files.size() * 128);
    out.push_back('{');
    append_text(out, "build", manifest.build, /*first=*/true);
    append_key(out, "sequence");
    json::append_number(out, manifest.sequence);
    append_text(out, "exe", manifest.exe);
    append_key(out, "files");
    out.push_back('[');
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        const FileEntry& entry = manifest.files[i];
        // Array elements get their comma here, since append_key only separates the pairs inside an
        // object.
        if (i > 0) out.push_back(',');
        out.push_back('{');
        append_text(out, "path", entry.path, /*first=*/true);
        append_key(out, "size");
        json::append_number(out, entry.size);
        append_text(out, "sha256", entry.sha256);
        out.push_back('}');
    }
    out.push_back(']');
    // A manifest without a prereq writes no key at all rather than null; read_manifest takes both
    // as none, so the round trip still gives an equal record.
    if (manifest.prereq) {
        append_key(out, "prereq");
        out.push_back('{');
        append_text(out, "path", manifest.prereq->path, /*first=*/true);
        append_text(out, "sha256", manifest.prereq->sha256);
        out.push_back('}');
    }
    out.push_back('}');
    return out;
}

std::string write_manifest(const std::optional<Manifest>& manifest) {
    // The JSON null written here reads back through read_optional_manifest as the inner none.
    return manifest ? write_manifest(*manifest) : std::string("null");
}

}  // namespace quarn
