/*
 * Reads, writes and checks the installed record, and takes the size-and-time stamps of game files.
 * Writing builds the compact JSON by hand in a fixed key order. Reading goes through json::read
 * and then throws the whole record away if either manifest holds an unsafe path or a malformed
 * hash. load_installed turns every failure into the empty record. save_installed creates
 * ".launcher", removes folders standing at the record's names, and then writes through
 * write_record_file_in. mark_for_repair is load, mark, then save, so a failed save leaves the old
 * record as it was.
 */
#include "updater/installed.h"

#include <algorithm>
#include <unordered_set>

#include "core/json_writer.h"
#include "core/unicode.h"
#include "manifest/document_rules.h"
#include "platform/own_folder.h"
#include "platform/record_file.h"

namespace quarn {

namespace {

// Every entry of a manifest that installed.json holds is used to name files under the game
// folder, so the record is believed only when every path is safe and every hash well-formed.
bool entries_are_safe(const std::optional<Manifest>& manifest) {
    // An absent manifest names no files, so it never makes a record unbelievable.
    if (!manifest) return true;
    return std::all_of(manifest->files.begin(), manifest->files.end(), [](const FileEntry& e) {
        return is_safe_relative_path(e.path) && is_sha256_hex(e.sha256);
    });
}

}  // namespace

std::filesystem::path join_manifest_path(const std::filesystem::path& folder,
                                         std::string_view manifest_path) {
    std::string native(manifest_path);
    // Each '/' becomes the preferred separator. On Windows "data/maps/a.pak" becomes
    // "data\maps\a.pak"; where the separator is already '/' nothing changes.
    std::replace(native.begin(), native.end(), '/',
                 static_cast<char>(std::filesystem::path::preferred_separator));
    return folder / utf8_path(native);
}

std::filesystem::path launcher_folder(const std::filesystem::path& folder) {
    return folder / ".launcher";
}

std::filesystem::path installed_json_path(const std::filesystem::path& folder) {
    return launcher_folder(folder) / "installed.json";
}

std::string write_installed(const Installed& record) {
    // The keys always come in the order manifest, applying, files, with no whitespace. An absent
    // manifest is written as null, as the empty record's form shows.
    std::string out = "{\"manifest\":";
    out += write_manifest(record.manifest);
    out += ",\"applying\":";
    out += write_manifest(record.applying);
    out += ",\"files\":[";
    for (std::size_t i = 0; i < record.files.size(); ++i) {
        const FileStamp& s = record.files[i];
        // A comma goes before every stamp except the first.
        if (i != 0) out += ',';
        out += "{\"path\":";
        json::append_string(out, s.path);
        out += ",\"size\":";
        json::append_number(out, s.size);
        out += ",\"modified_ms\":";
        json::append_number(out, s.modified_ms);
        out += '}';
    }
    out += "]}";
    return out;
}

std::optional<Installed> read_installed(std::string_view bytes) {
    std::optional<Installed> record = json::read<Installed>(bytes);
    // A single bad entry in either manifest discards the whole record, not just that entry.
    if (!record || !entries_are_safe(record->manifest) || !entries_are_safe(record->applying))
        return std::nullopt;
    return record;
}

Installed load_installed(const std::filesystem::path& folder) {
    // Read without following a link: a record reached through one is not this folder's.
    const auto bytes = read_file_in(folder, installed_json_path(folder));
    if (!bytes) return {};
    // Content that cannot be believed gives the same empty record as a missing file.
    return read_installed(*bytes).value_or(Installed{});
}

Result<void, InstallError> save_installed(const std::filesystem::path& folder,
                                          const Installed& record) {
    // Creating ".launcher" also creates a game folder that does not exist yet. A failure here is
    // named ".launcher", e.g. "failed(.launcher: Read-only file system (os error 30))".
    if (auto r = create_folders_in(folder, launcher_folder(folder)); !r)
        return Err{install_error_from_io(r.error(), ".launcher")};
    const std::filesystem::path target = installed_json_path(folder);
    // Everything in ".launcher" is the launcher's own, so a folder standing at either name of the
    // record goes with what it holds; left there it would fail every save from now on.
    for (const std::filesystem::path& name : {record_temporary_path(target), target}) {
        if (const auto info = link_info_in(folder, name); info && info->kind == FileKind::folder)
            (void)remove_tree_in(folder, name);
    }
    if (auto r = write_record_file_in(folder, target, write_installed(record)); !r)
        return Err{install_error_from_io(r.error(), "installed.json")};
    return ok;
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& folder,
                                    std::string_view manifest_path) {
    const auto info = file_info(join_manifest_path(folder, manifest_path));
    // A folder, a missing path or any other non-regular file has no stamp.
    if (!info || info->kind != FileKind::regular) return std::nullopt;
    return FileStamp{std::string(manifest_path), info->size, info->modified_ms};
}

std::vector<FileStamp> stamp_files(const std::filesystem::path& folder,
                                   const std::vector<FileEntry>& entries) {
    std::vector<FileStamp> out;
    out.reserve(entries.size());
    for (const FileEntry& e : entries) {
        if (auto s = file_stamp(folder, e.path)) out.push_back(std::move(*s));
    }
    return out;
}

StampLookup stamp_lookup(const std::vector<FileStamp>& stamps) {
    StampLookup out;
    out.reserve(stamps.size());
    // Paths are keyed byte for byte; if a path repeats, the last stamp wins.
    for (const FileStamp& s : stamps) out.insert_or_assign(s.path, s);
    return out;
}

bool stamp_changed(const std::filesystem::path& folder, const StampLookup& recorded,
                   std::string_view manifest_path) {
    const std::optional<FileStamp> now = file_stamp(folder, manifest_path);
    // A file that is gone, or is no longer a regular file, counts as changed.
    if (!now) return true;
    const auto it = recorded.find(now->path);
    // A path recorded with different case is not found, so "GAME.EXE" never matches a stamp
    // recorded as "Game.exe".
    if (it == recorded.end()) return true;
    // The content is never read: a file rewritten with the same size and the same last-write time
    // counts as unchanged.
    return it->second.size != now->size || it->second.modified_ms != now->modified_ms;
}

Result<void, InstallError> mark_for_repair(const std::filesystem::path& folder,
                                           const std::vector<std::string>& paths) {
    Installed record = load_installed(folder);
    // With no installed manifest nothing is saved, so not even the folder is created.
    if (!record.manifest) return ok;
    std::unordered_set<std::string> wanted;
    wanted.reserve(paths.size());
    // Both the given paths and the entries' paths go through to_lower_full, so "DATA/Main.pak"
    // marks "data/Main.pak". applying and the stamps are left untouched.
    for (const std::string& p : paths) wanted.insert(to_lower_full(p));
    for (FileEntry& e : record.manifest->files) {
        if (wanted.contains(to_lower_full(e.path))) e.sha256 = kRepairHash;
    }
    // The record is saved again even when no path matched.
    return save_installed(folder, record);
}

}  // namespace quarn
