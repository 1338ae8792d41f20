#include "updater/staging.h"

#include <string>

#include "manifest/document_rules.h"
#include "platform/fs.h"
#include "platform/own_folder.h"
#include "updater/installed.h"

namespace quarn {

std::filesystem::path staging_folder(const std::filesystem::path& folder) {
    return launcher_folder(folder) / "staging";
}

std::optional<std::filesystem::path> staged_file_path(const std::filesystem::path& staging,
                                                      std::string_view sha256) {
    if (!is_sha256_hex(sha256)) return std::nullopt;
    return staging / std::string(sha256);
}

std::optional<std::filesystem::path> partial_file_path(const std::filesystem::path& staging,
                                                       std::string_view sha256) {
    if (!is_sha256_hex(sha256)) return std::nullopt;
    return staging / (std::string(sha256) + ".part");
}

bool is_staged(const std::filesystem::path& folder, std::string_view sha256) {
    const auto staged = staged_file_path(staging_folder(folder), sha256);
    if (!staged) return false;
    const auto info = link_info_in(folder, *staged);
    return info && info->kind == FileKind::regular;
}

}  // namespace quarn
