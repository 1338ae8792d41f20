#pragma once

// How the launcher compares and shows paths that the user chose.
//
// A game folder is remembered as the user gave it, so two spellings of one folder must count as
// the same: separators that are repeated or come last do not matter (on Windows '\' and '/'
// separate alike), letter case does. What reaches the page is always UTF-8: a name that the
// system allows but that is not valid Unicode (bytes on POSIX, lone surrogates on Windows) is
// shown with U+FFFD in place of what cannot be converted.

#include <filesystem>
#include <optional>
#include <string>

namespace quarn {

// True when the two paths have the same components: a root, then the same names in order.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The folder's lexically normal form: "." and ".." resolved by name alone (no link is looked
// at), repeated separators joined and none left at the end. A folder that the player chose is
// kept in this form: kept as given, "/x/new/../E/new2" would make a later job create the missing
// "/x/new" on its way to the folder.
std::filesystem::path normal_folder_path(const std::filesystem::path& path);

// The path as UTF-8 text for the page, with U+FFFD for every sequence that is not valid.
std::string display_path(const std::filesystem::path& path);

// The path as UTF-8 text when all of it is Unicode text; none when some of it is not, so that a
// path written into a file of the launcher's can always be read back as the same path.
std::optional<std::string> path_unicode_text(const std::filesystem::path& path);

}  // namespace quarn
