#pragma once

// The user's settings and what the launcher remembers between runs: "settings.json" in the
// launcher's data folder.
//
// The session loads the record once at its start and alone changes and saves it, and only after
// a step that changed one of its eight fields (it clones the record before the step and compares
// afterwards). Loading never fails: a missing, unreadable or bad file gives every default, and
// the bad file stays untouched until the first save replaces it. A save writes the whole record
// to "settings.json.new", flushes it to disk and renames it over "settings.json", so that a
// power cut leaves either the old file or the new one, never an empty one. The temporary file is
// always created afresh and a link at either name is replaced, never followed, so a save writes
// nothing outside the launcher's data folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/backend/post.h"
#include "core/result.h"
#include "manifest/documents.h"

namespace quarn {

// The eight fields, in the order of their keys in the file.
struct Settings {
    std::filesystem::path gameFolder;             // always absolute once loaded
    std::optional<std::uint64_t> limitBytesPerS;  // bytes per second; none is no limit
    bool closeOnPlay = true;
    bool startWithWindows = false;
    std::uint64_t highestSequence = 0;         // highest latest-build sequence accepted so far
    std::optional<std::int64_t> lastOnlineMs;  // Unix time in ms the server was last online
    std::vector<Post> cachedNews;
    std::optional<Config> config;  // the last file host configuration that passed a check
};

// Field by field; the game folders compare as paths (same_path), everything else exactly.
bool settings_equal(const Settings& a, const Settings& b);

// A full copy, taken before a step that may change the record.
Settings clone_settings(const Settings& settings);

// The launcher's data folder, the folder "Quarn Launcher" inside it, and the files there.
std::filesystem::path data_folder();
std::filesystem::path settings_path();
std::filesystem::path default_game_folder();
Settings default_settings();

// Never fails: every fault gives default_settings(); a game folder that is not absolute is
// replaced by the default game folder.
Settings load_settings(const std::filesystem::path& path);

// Why write_settings_json could not write the record.
enum class SettingsWriteError {
    gameFolderNotUnicode,  // the game folder cannot be written as Unicode text
};

// The file's exact text.
Result<std::string, SettingsWriteError> write_settings_json(const Settings& settings);

// Writes the record; every failure is silent and leaves "settings.json" as it was.
void save_settings(const std::filesystem::path& path, const Settings& settings);

}  // namespace quarn
