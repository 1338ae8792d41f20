/*
 * Carries out open_game_folder as a chain of checks, each failure ending in its own
 * GameFolderOpening: a snapshot is present, the text is absolute, the text can be the real path,
 * the folder exists or is created, and the opener starts.
 */
#include "app/commands/open_game_folder.h"

#include <exception>
#include <string>

#include "platform/fs.h"
#include "platform/process.h"

namespace quarn {
namespace {

// U+FFFD as UTF-8 bytes; finding it means the display text lost bytes of the real path.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

}  // namespace

std::optional<std::filesystem::path> game_folder_to_open(std::string_view display_text) {
    if (display_text.find(kReplacementCharacter) != std::string_view::npos ||
        display_text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    return utf8_path(display_text);
}

GameFolderOpening open_game_folder(const LatestSnapshot& latest) {
    try {
        // An empty callable is treated like a snapshot that has not been published.
        const std::optional<Snapshot> snapshot = latest ? latest() : std::nullopt;
        if (!snapshot) return GameFolderOpening::noSnapshot;
        const std::string& text = snapshot->settings.gameFolder;
        // Absoluteness is judged first, so a relative text answers notAbsolute even when it also
        // holds U+FFFD.
        if (!is_absolute_path(utf8_path(text))) return GameFolderOpening::notAbsolute;
        const auto folder = game_folder_to_open(text);
        if (!folder) return GameFolderOpening::notRealPath;

        const auto info = file_info(*folder);
        // A file standing at the path also takes this branch.
        if (!info || info->kind != FileKind::folder) {
            if (!create_folders(*folder)) return GameFolderOpening::notCreated;
        }
        if (!show_folder(*folder)) {
            return GameFolderOpening::notStarted;
        }
        return GameFolderOpening::started;
    } catch (const std::exception&) {
        // Memory ran out: one more way of not opening the folder.
        return GameFolderOpening::notStarted;
    }
}

}  // namespace quarn
