/*
 * Builds every name in the staging folder from a checked sha256 and looks up staged files. The
 * path builders return none for any text that is_sha256_hex rejects, so a bad text yields no path
 * at all rather than one outside the folder. staged_file then inspects what stands at that path
 * without following a link, and is_staged does the same starting from the game folder.
 */
#include "updater/staging.h"

#include <string>

#include "manifest/document_rules.h"
#include "platform/fs.h"
#include "platform/own_folder.h"
#include "updater/installed.h"

namespace quarn {

namespace {

constexpr std::string_view kPartEnding = ".part";

}  // namespace

std::filesystem::path staging_folder(const std::filesystem::path& folder) {
    return launcher_folder(folder) / "staging";
}

std::optional<std::filesystem::path> staged_file_path(const std::filesystem::path& staging,
                                                      std::string_view sha256) {
    if (!is_sha256_hex(sha256)) return std::nullopt;
    return staging / std::string(sha256);
}

std::optional<std::filesystem::path> part_file_path(const std::filesystem::path& staging,
                                                    std::string_view sha256) {
    if (!is_sha256_hex(sha256)) return std::nullopt;
    return staging / (std::string(sha256) + std::string(kPartEnding));
}

std::string_view staging_name_hash(std::string_view name) {
    while (name.ends_with(kPartEnding)) name.remove_suffix(kPartEnding.size());
    return name;
}

std::optional<FileInfo> staged_file(const std::filesystem::path& root,
                                    const std::filesystem::path& staging, std::string_view sha256) {
    const auto staged = staged_file_path(staging, sha256);
    if (!staged) return std::nullopt;
    auto info = link_info_in(root, *staged);
    // Both a name that gives no info and any entry that is_own_file rejects give none, so the
    // download treats the name as not staged.
    if (!info || !info->is_own_file()) return std::nullopt;
    return *info;
}

bool is_staged(const std::filesystem::path& folder, std::string_view sha256) {
    return staged_file(folder, staging_folder(folder), sha256).has_value();
}

}  // namespace quarn
