/*
 * Builds the page's answer to choose_folder and chooses where the picker opens. choose_folder
 * hands the window a callback that owns the reply through a shared pointer. That callback answers
 * the reply once the picker closes, with a JSON string or with null. picker_start_folder takes the
 * parent of the snapshot's game folder by its text (folder_holding), and keeps it only if that
 * parent is a directory now.
 */
#include "app/shell/folder_picker.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "core/unicode.h"

namespace quarn {

namespace fs = std::filesystem;

std::optional<std::string> chosen_folder_text(std::optional<std::string_view> local_path) {
    if (!local_path || !is_valid_utf8(*local_path)) return std::nullopt;
    return std::string(*local_path);
}

std::optional<std::string> folder_holding(std::string_view game_folder) {
    // Works on text only: "/g//Games/./Quarn/.." becomes "/g/Games/", which names the folder
    // "/g/Games", whose holder is "/g".
    const fs::path path = fs::path(game_folder).lexically_normal();
    if (!path.is_absolute()) return std::nullopt;
    // A path that ends in a separator names its last folder with an empty last component.
    const fs::path folder = path.has_filename() ? path : path.parent_path();
    // "/" and "/.." normalize to the root and are held by nothing; "/Quarn" passes this check and
    // yields "/".
    if (folder == folder.root_path()) return std::nullopt;
    return folder.parent_path().string();
}

std::optional<std::string> picker_start_folder(const std::optional<Snapshot>& latest) {
    if (!latest) return std::nullopt;
    std::optional<std::string> holder = folder_holding(latest->settings.gameFolder);
    if (!holder) return std::nullopt;
    std::error_code error;
    if (!fs::is_directory(*holder, error)) return std::nullopt;
    return holder;
}

void choose_folder(ShellWindow& window, std::optional<std::string> start_folder,
                   CommandReply reply) {
    // The picker's answer is a copyable function; the reply that it answers is not.
    auto shared = std::make_shared<CommandReply>(std::move(reply));
    window.choose_folder(std::move(start_folder), [shared](std::optional<std::string> folder) {
        try {
            shared->answer(folder ? nlohmann::json(std::move(*folder)).dump() : "null");
        } catch (const std::exception&) {
            shared->answer("null");
        }
    });
}

}  // namespace quarn
