#include "updater/folder_check.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/own_folder.h"
#include "platform/paths.h"
#include "updater/apply.h"

namespace quarn {

namespace {

// The path without a trailing separator, so that walking up from "/games/" starts at "/games".
std::filesystem::path without_trailing_separator(std::filesystem::path p) {
    while (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
    return p;
}

// The path's components, empty ones (from a trailing separator) left out.
std::vector<std::filesystem::path> components(const std::filesystem::path& p) {
    std::vector<std::filesystem::path> out;
    for (const auto& part : p) {
        if (!part.empty()) out.push_back(part);
    }
    return out;
}

// Whether `inner` is `outer` or lies below it, comparing whole components.
bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    const auto in = components(inner);
    const auto out = components(outer);
    return out.size() <= in.size() && std::equal(out.begin(), out.end(), in.begin());
}

// The folder's location with links resolved: the canonical form of its nearest existing
// ancestor, with the rest of the path below that ancestor joined on as given. Everything below
// the ancestor is created by the check itself as plain folders, so a ".." in that rest steps
// back exactly one name and is resolved by lexical normalisation.
std::optional<std::filesystem::path> resolved_location(const std::filesystem::path& folder) {
    const auto ancestor = nearest_existing_ancestor(folder);
    if (!ancestor) return std::nullopt;
    auto canonical = canonical_path(*ancestor);
    if (!canonical) return std::nullopt;
    std::filesystem::path out = *canonical;
    const auto all = components(folder);
    const auto head = components(*ancestor);
    for (std::size_t i = head.size(); i < all.size(); ++i) out /= all[i];
    return out.lexically_normal();
}

bool inside_launcher(const std::optional<std::filesystem::path>& location,
                     const std::optional<std::filesystem::path>& program) {
    if (!location || !program || !program->has_parent_path()) return false;
    const auto launcher = canonical_path(program->parent_path());
    return launcher && lies_within(*location, *launcher);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const FolderCheck& check) {
    // A switch rather than a table indexed by the kind: the compiler names any kind left out.
    switch (check.kind) {
        case FolderCheckKind::fit:
            out << "fit";
            break;
        case FolderCheckKind::notWritable:
            out << "notWritable";
            break;
        case FolderCheckKind::notEnoughSpace:
            out << "notEnoughSpace";
            break;
        case FolderCheckKind::insideLauncher:
            out << "insideLauncher";
            break;
        case FolderCheckKind::notAbsolute:
            out << "notAbsolute";
            break;
    }
    if (check.kind == FolderCheckKind::notEnoughSpace)
        out << "(needed " << check.needed << ", free " << check.free << ")";
    return out;
}

bool folder_lies_within(const std::filesystem::path& folder, const std::filesystem::path& outer) {
    const auto location = resolved_location(folder);
    const auto container = canonical_path(outer);
    return location && container && lies_within(*location, *container);
}

std::optional<std::filesystem::path> nearest_existing_ancestor(const std::filesystem::path& path) {
    std::filesystem::path p = without_trailing_separator(path);
    for (;;) {
        const auto info = file_info(p);
        if (info && info->kind == FileKind::folder) return p;
        if (!p.has_relative_path()) return std::nullopt;
        p = p.parent_path();
    }
}

FolderCheck check_game_folder(const std::filesystem::path& folder, std::uint64_t needed) {
    return check_game_folder(folder, needed, current_program_path());
}

FolderCheck check_game_folder(const std::filesystem::path& given, std::uint64_t needed,
                              const std::optional<std::filesystem::path>& launcher_program) {
    if (!is_absolute_path(given)) return {FolderCheckKind::notAbsolute};
    // Every step below works on one normal form of the folder: the real location of its nearest
    // existing ancestor with the rest joined on, "." and ".." resolved. On the path as given,
    // "/x/new/../E/new2" would count the existing /x/E among the folders that the check creates
    // (its spelling runs through the missing /x/new) and remove it again at the end.
    const std::optional<std::filesystem::path> location = resolved_location(given);
    if (inside_launcher(location, launcher_program)) return {FolderCheckKind::insideLauncher};
    const std::filesystem::path folder = normal_folder_path(location.value_or(given));

    // The highest folder that is missing now: everything from the folder up to it is of the
    // check's own making and goes again at the end.
    std::optional<std::filesystem::path> highest_missing;
    for (std::filesystem::path p = folder; !file_info(p);) {
        highest_missing = p;
        if (!p.has_relative_path()) break;
        p = p.parent_path();
    }

    // The write test makes a new file of its own: a link (or anything but a folder) at its name
    // is replaced as a name of its own, never written through.
    bool writable = false;
    if (create_folders(folder)) {
        const std::filesystem::path probe = folder / kWriteTestName;
        writable = write_file_in(folder, probe, {}).has_value();
        (void)remove_file_in(folder, probe);
    }

    std::optional<std::uint64_t> free;
    if (const auto existing = nearest_existing_ancestor(folder)) {
        if (auto space = free_space_for_user(*existing)) free = *space;
    }

    if (highest_missing) {
        for (std::filesystem::path p = folder; lies_within(p, *highest_missing);
             p = p.parent_path()) {
            (void)remove_empty_folder(p);
            if (!p.has_relative_path()) break;
        }
    }

    if (!writable) return {FolderCheckKind::notWritable};
    if (free && *free < needed) return {FolderCheckKind::notEnoughSpace, needed, *free};
    return {FolderCheckKind::fit};
}

Result<void, InstallError> uninstall_game(const std::filesystem::path& folder,
                                          const Installed& record) {
    remove_leftover_copies(folder, record);
    std::vector<std::string> paths;
    for (const auto* m : {&record.manifest, &record.applying}) {
        if (!*m) continue;
        for (const FileEntry& e : (*m)->files) paths.push_back(e.path);
    }
    for (const std::string& p : paths) {
        if (auto r = remove_game_file(folder, p); !r) return r;
    }
    remove_emptied_folders(folder, paths);

    // A link at ".launcher" goes as itself; nothing inside it is followed either.
    const std::filesystem::path own = launcher_folder(folder);
    if (link_info_in(folder, own)) {
        if (auto r = remove_tree_in(folder, own); !r)
            return Err{install_error_from_io(r.error(), ".launcher")};
    }
    (void)remove_empty_folder(folder);
    return ok;
}

}  // namespace quarn
