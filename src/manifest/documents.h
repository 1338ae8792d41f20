#pragma once

// The records of the file host's documents, and how they are read and written.
//
// The file host publishes "config.json" (Config), "game/latest.json" (Latest), one manifest per
// build at the path that Latest names (Manifest, with its FileEntry and Prereq), and
// "game/notes.json" (Notes, with its BuildNotes). The first three are signed; their signatures
// are checked before they are read. A record read here is only well-formed: whether it may be
// believed is decided by the rules in document_rules.h.
//
// Every reader takes the body's exact bytes and gives the record, or none when the strict
// reading rules of core/json_reader.h refuse it. installed.json embeds manifests: describe its
// fields as std::optional<Manifest> (null, or a missing key, is none) and write them with
// write_manifest.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json_reader.h"

namespace quarn {

// The launcher configuration.
struct Config {
    std::string backendUrl;  // base address of the game backend
    std::string server;      // the game server as host:port

    bool operator==(const Config&) const = default;
};

// The latest published build. Note that `sequence` comes first in its array form.
struct Latest {
    std::uint64_t sequence = 0;  // publication number; later publications carry higher ones
    std::string build;           // build identifier such as "0.4.2"
    std::string manifest;        // path of this build's manifest on the file host

    bool operator==(const Latest&) const = default;
};

// One file of a build.
struct FileEntry {
    std::string path;        // relative, '/' as separator, letter case as published
    std::uint64_t size = 0;  // in bytes
    std::string sha256;      // 64 lower-case hexadecimal digits; the file's name on the host

    bool operator==(const FileEntry&) const = default;
};

// The installer of the prerequisite runtime: one of the manifest's files.
struct Prereq {
    std::string path;
    std::string sha256;

    bool operator==(const Prereq&) const = default;
};

// The file list of one build.
struct Manifest {
    std::string build;
    std::uint64_t sequence = 0;
    std::string exe;  // manifest path of the game's executable
    std::vector<FileEntry> files;
    std::optional<Prereq> prereq;

    bool operator==(const Manifest&) const = default;
};

// The patch notes of one build; every field may be left out.
struct BuildNotes {
    std::string build;
    std::string date;  // as published; not necessarily a date
    std::uint64_t downloadBytes = 0;
    std::vector<std::string> new_;  // the key "new", which C++ keeps for itself
    std::vector<std::string> changed;
    std::vector<std::string> fixed;

    bool operator==(const BuildNotes&) const = default;
};

// The patch notes, in the order the page shows them.
struct Notes {
    std::vector<BuildNotes> builds;

    bool operator==(const Notes&) const = default;
};

inline auto json_fields(const Config*) {
    return std::tuple{json::required("backendUrl", &Config::backendUrl),
                      json::required("server", &Config::server)};
}
inline auto json_fields(const Latest*) {
    return std::tuple{json::required("sequence", &Latest::sequence),
                      json::required("build", &Latest::build),
                      json::required("manifest", &Latest::manifest)};
}
inline auto json_fields(const FileEntry*) {
    return std::tuple{json::required("path", &FileEntry::path),
                      json::required("size", &FileEntry::size),
                      json::required("sha256", &FileEntry::sha256)};
}
inline auto json_fields(const Prereq*) {
    return std::tuple{json::required("path", &Prereq::path),
                      json::required("sha256", &Prereq::sha256)};
}
inline auto json_fields(const Manifest*) {
    return std::tuple{
        json::required("build", &Manifest::build), json::required("sequence", &Manifest::sequence),
        json::required("exe", &Manifest::exe), json::required("files", &Manifest::files),
        json::optional("prereq", &Manifest::prereq)};
}
inline auto json_fields(const BuildNotes*) {
    return std::tuple{json::optional("build", &BuildNotes::build),
                      json::optional("date", &BuildNotes::date),
                      json::optional("downloadBytes", &BuildNotes::downloadBytes),
                      json::optional("new", &BuildNotes::new_),
                      json::optional("changed", &BuildNotes::changed),
                      json::optional("fixed", &BuildNotes::fixed)};
}
inline auto json_fields(const Notes*) {
    return std::tuple{json::optional("builds", &Notes::builds)};
}

std::optional<Config> read_config(std::string_view bytes);
std::optional<Latest> read_latest(std::string_view bytes);
std::optional<Manifest> read_manifest(std::string_view bytes);

// A manifest that may be none, as installed.json holds it: the outer none is a refusal, the
// inner none is the JSON null.
std::optional<std::optional<Manifest>> read_optional_manifest(std::string_view bytes);

// Reads "game/notes.json"; none when it is refused.
std::optional<Notes> parse_notes(std::string_view bytes);

// The compact form of a manifest, without any whitespace: the keys in field order, "prereq"
// left out when there is none, and null for no manifest at all. What it writes reads back as
// an equal record.
std::string write_manifest(const Manifest& manifest);
std::string write_manifest(const std::optional<Manifest>& manifest);

}  // namespace quarn
