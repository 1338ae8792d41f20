#include "manifest/documents.h"

#include "core/json_writer.h"

namespace quarn {

std::optional<Config> read_config(std::string_view bytes) { return json::read<Config>(bytes); }

std::optional<Latest> read_latest(std::string_view bytes) { return json::read<Latest>(bytes); }

std::optional<Manifest> read_manifest(std::string_view bytes) {
    return json::read<Manifest>(bytes);
}

std::optional<std::optional<Manifest>> read_optional_manifest(std::string_view bytes) {
    return json::read<std::optional<Manifest>>(bytes);
}

std::optional<Notes> parse_notes(std::string_view bytes) { return json::read<Notes>(bytes); }

namespace {

void append_key(std::string& out, std::string_view key) {
    json::append_string(out, key);
    out.push_back(':');
}

}  // namespace

std::string write_manifest(const Manifest& manifest) {
    std::string out;
    // Roughly what a typical entry takes, so that a large manifest is written in one buffer.
    out.reserve(128 + manifest.files.size() * 128);
    out.push_back('{');
    append_key(out, "build");
    json::append_string(out, manifest.build);
    out.push_back(',');
    append_key(out, "sequence");
    json::append_number(out, manifest.sequence);
    out.push_back(',');
    append_key(out, "exe");
    json::append_string(out, manifest.exe);
    out.push_back(',');
    append_key(out, "files");
    out.push_back('[');
    bool first = true;
    for (const FileEntry& entry : manifest.files) {
        if (!first) out.push_back(',');
        first = false;
        out.push_back('{');
        append_key(out, "path");
        json::append_string(out, entry.path);
        out.push_back(',');
        append_key(out, "size");
        json::append_number(out, entry.size);
        out.push_back(',');
        append_key(out, "sha256");
        json::append_string(out, entry.sha256);
        out.push_back('}');
    }
    out.push_back(']');
    if (manifest.prereq) {
        out.push_back(',');
        append_key(out, "prereq");
        out.push_back('{');
        append_key(out, "path");
        json::append_string(out, manifest.prereq->path);
        out.push_back(',');
        append_key(out, "sha256");
        json::append_string(out, manifest.prereq->sha256);
        out.push_back('}');
    }
    out.push_back('}');
    return out;
}

std::string write_manifest(const std::optional<Manifest>& manifest) {
    return manifest ? write_manifest(*manifest) : std::string("null");
}

}  // namespace quarn
