#pragma once

// The installed-state record of a game folder: ".launcher/installed.json".
//
// The record is the launcher's only knowledge of what is on disk: which build is installed,
// which build is being applied (from the moment an apply starts moving files until it has
// finished), and a stamp (size and last-write time) of every installed file, so that files
// changed behind the launcher's back can be found without reading them. Only the installation
// store writes it, always as a whole: the new record goes to "installed.json.new" and a rename
// puts it in place, so the old record survives every failure.
//
// Reading never fails: a missing, unreadable, malformed or unsafe record is the empty record,
// which stands for a folder with nothing installed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/json_reader.h"
#include "core/result.h"
#include "manifest/documents.h"
#include "updater/install_error.h"

namespace quarn {

// One installed file's size and last-write time, as taken when it was put in place.
struct FileStamp {
    std::string path;  // the manifest path exactly as the entry gives it
    std::uint64_t size = 0;
    std::int64_t modified_ms = 0;  // milliseconds since 1970-01-01 UTC, negative before

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

struct Installed {
    std::optional<Manifest> manifest;  // the installed build
    std::optional<Manifest> applying;  // the build whose apply has started and not finished
    std::vector<FileStamp> files;      // in the order of the installed manifest's files

    friend bool operator==(const Installed&, const Installed&) = default;
};

inline auto json_fields(const FileStamp*) {
    return std::tuple{json::required("path", &FileStamp::path),
                      json::required("size", &FileStamp::size),
                      json::required("modified_ms", &FileStamp::modified_ms)};
}
inline auto json_fields(const Installed*) {
    return std::tuple{json::optional_key("manifest", &Installed::manifest),
                      json::optional_key("applying", &Installed::applying),
                      json::optional("files", &Installed::files)};
}

// The manifest path under the folder, its '/' separators turned into the system's own. Every
// game file is reached through this; manifest paths are relative by the safe path rule.
std::filesystem::path join_manifest_path(const std::filesystem::path& folder,
                                         std::string_view manifest_path);

// folder/.launcher, folder/.launcher/installed.json
std::filesystem::path launcher_folder(const std::filesystem::path& folder);
std::filesystem::path installed_json_path(const std::filesystem::path& folder);

// The compact JSON form in which installed.json is written.
std::string write_installed(const Installed& record);
// A record in that form, believed only when every path of both manifests is safe and every hash
// well-formed; none otherwise.
std::optional<Installed> read_installed(std::string_view bytes);

Installed load_installed(const std::filesystem::path& folder);
Result<void, InstallError> save_installed(const std::filesystem::path& folder,
                                          const Installed& record);

// The stamp of the file at the manifest path, when it is a regular file (links followed).
std::optional<FileStamp> file_stamp(const std::filesystem::path& folder,
                                    std::string_view manifest_path);
// The stamps of the entries' files, in order; files that have no stamp are left out.
std::vector<FileStamp> stamp_files(const std::filesystem::path& folder,
                                   const std::vector<FileEntry>& entries);

// The recorded stamps, keyed by each stamp's path exactly.
using StampLookup = std::unordered_map<std::string, FileStamp>;
StampLookup stamp_lookup(const std::vector<FileStamp>& stamps);

// Whether the file has changed since it was stamped: it has no stamp now, none was recorded
// under exactly this path, or its size or last-write time differs.
bool stamp_changed(const std::filesystem::path& folder, const StampLookup& recorded,
                   std::string_view manifest_path);

// Marks the installed manifest's entries whose paths (compared after the full lower-case
// mapping) are given, by setting their hash to 64 zeros: the next update plan fetches them
// again. Does nothing when nothing is installed. A failed save is returned: the damaged files
// stand unmarked, and the caller must say so rather than take them for repaired.
Result<void, InstallError> mark_for_repair(const std::filesystem::path& folder,
                                           const std::vector<std::string>& paths);

// The hash that marks an entry for repair; no file has it.
inline constexpr std::string_view kRepairHash =
    "0000000000000000000000000000000000000000000000000000000000000000";

}  // namespace quarn
