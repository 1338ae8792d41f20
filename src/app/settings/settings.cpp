#include "app/settings/settings.h"

#include <tuple>
#include <utility>

#include "app/settings/stored_post.h"
#include "core/json_reader.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/record_file.h"

namespace quarn {
namespace {

// The record as the file holds it: the same fields, with the game folder as the text it is
// stored as. Every field may be left out of either form, and then keeps the default that
// Settings gives its member; an empty game folder text, like any other that is not a full path,
// becomes the default game folder after reading.
struct StoredSettings : Settings {
    std::string gameFolderText;
};

auto json_fields(const StoredSettings*) {
    return std::tuple{json::optional("gameFolder", &StoredSettings::gameFolderText),
                      json::optional("limitBytesPerS", &Settings::limitBytesPerS),
                      json::optional("closeOnPlay", &Settings::closeOnPlay),
                      json::optional("startWithWindows", &Settings::startWithWindows),
                      json::optional("highestSequence", &Settings::highestSequence),
                      json::optional("lastOnlineMs", &Settings::lastOnlineMs),
                      json::optional("cachedNews", &Settings::cachedNews),
                      json::optional("config", &Settings::config)};
}

}  // namespace

bool settings_equal(const Settings& a, const Settings& b) {
    return same_path(a.gameFolder, b.gameFolder) && a.limitBytesPerS == b.limitBytesPerS &&
           a.closeOnPlay == b.closeOnPlay && a.startWithWindows == b.startWithWindows &&
           a.highestSequence == b.highestSequence && a.lastOnlineMs == b.lastOnlineMs &&
           a.cachedNews == b.cachedNews && a.config == b.config;
}

Settings clone_settings(const Settings& settings) {
    return settings;
}

std::filesystem::path data_folder() {
    return user_data_folder();
}

std::filesystem::path settings_path() {
    return data_folder() / "Quarn Launcher" / "settings.json";
}

std::filesystem::path default_game_folder() {
    return data_folder() / "Programs" / "Quarn" / "Game";
}

Settings default_settings() {
    Settings settings;
    settings.gameFolder = default_game_folder();
    return settings;
}

Settings load_settings(const std::filesystem::path& path) {
    const auto bytes = read_file(path);
    if (!bytes) return default_settings();
    auto stored = json::read<StoredSettings>(*bytes);
    if (!stored) return default_settings();

    Settings settings = std::move(static_cast<Settings&>(*stored));
    settings.gameFolder = utf8_path(stored->gameFolderText);
    if (!is_absolute_path(settings.gameFolder)) settings.gameFolder = default_game_folder();
    return settings;
}

void save_settings(const std::filesystem::path& path, const Settings& settings) {
    const auto text = write_settings_json(settings);
    if (!text) return;
    // A folder that cannot be made shows as a failed write just below.
    (void)create_folders(path.parent_path());
    (void)write_record_file(path, *text);
}

}  // namespace quarn
