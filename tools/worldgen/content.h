#pragma once

// Game builds made up for tests and the demo: files of chosen sizes whose bytes are a fixed
// function of their path and a variant number, so that the same description always gives the
// same files (and the same hashes) and a new variant gives other bytes of the same size. The
// game's program itself is a real one, copied in under the manifest's executable name.
//
//   BuildSpec spec{.build = "1.0.0", .files = {{"data/world.pak", 64 << 10}}};
//   write_build(spec, test_game_program, folder);     // Quarn.exe and data/world.pak
//
// The bytes come from a small pseudo-random generator, so they are as incompressible as real
// game data and a hundred megabytes are written in a fraction of a second.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quarn::world {

struct BuildFile {
    std::string path;  // manifest path: relative, '/' separated
    std::uint64_t size = 0;
    std::uint32_t variant = 0;  // another variant: other bytes of the same size

    friend bool operator==(const BuildFile&, const BuildFile&) = default;
};

struct BuildSpec {
    std::string build;              // build identifier, "1.0.0"
    std::string exe = "Quarn.exe";  // where the game's program goes
    std::vector<BuildFile> files;   // every other file
    // One of `files`, published as the prerequisite installer.
    std::optional<std::string> prereq;
};

// The bytes of the file at [offset, offset + out.size()).
void fill_content(const BuildFile& file, std::uint64_t offset, std::span<char> out);
// The whole file; for small files.
std::string file_content(const BuildFile& file);

// Writes the file's bytes to `to`, creating the folders above it.
Result<void, std::string> write_content_file(const BuildFile& file,
                                             const std::filesystem::path& to);

// Writes the build into `folder`, which must be missing or empty: the program at spec.exe (with
// the permissions it has) and every file of spec.files.
Result<void, std::string> write_build(const BuildSpec& spec,
                                      const std::filesystem::path& game_program,
                                      const std::filesystem::path& folder);

// How a build differs from the one before it, by manifest path.
struct BuildDiff {
    std::vector<std::string> added;
    std::vector<std::string> changed;  // same path, other size or variant
    std::vector<std::string> removed;
};
BuildDiff diff_builds(const BuildSpec& from, const BuildSpec& to);

// The sum of the sizes of spec.files (the program not included).
std::uint64_t data_size(const BuildSpec& spec);

}  // namespace quarn::world
