/*
 * Makes the bytes of a build's files as a fixed function of path, variant and offset, and writes
 * builds to disk. seed_of hashes a file's path and variant into a seed, word_at turns that seed
 * and a word index into 64 bits, and fill_content lays those words out byte by byte over any
 * requested range. Because no state carries from one word to the next, file_content (whole file)
 * and write_content_file (one piece at a time) produce the same bytes at the same offsets.
 * write_build copies the program and writes each file, while diff_builds and data_size compare and
 * total build descriptions.
 */
#include "content.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <system_error>

namespace quarn::world {

namespace fs = std::filesystem;

namespace {

// FNV-1a over the path and the variant: the seed of the file's generator.
std::uint64_t seed_of(const BuildFile& file) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&h](unsigned char byte) {
        h ^= byte;
        h *= 0x100000001b3ull;
    };
    for (char c : file.path) mix(static_cast<unsigned char>(c));
    // A zero byte is mixed in after the path, before the variant's bytes.
    mix(0);
    // All four bytes of the 32-bit variant are mixed in, lowest byte first.
    for (int i = 0; i < 4; ++i) mix(static_cast<unsigned char>(file.variant >> (8 * i)));
    return h;
}

// splitmix64: the n-th word of a file is a function of the seed and n alone, so any range of
// the file is made without making what comes before it.
std::uint64_t word_at(std::uint64_t seed, std::uint64_t n) {
    // Word n depends only on the seed plus (n + 1) multiples of the constant, so words can be made
    // in any order.
    std::uint64_t z = seed + (n + 1) * 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

}  // namespace

void fill_content(const BuildFile& file, std::uint64_t offset, std::span<char> out) {
    const std::uint64_t seed = seed_of(file);
    std::size_t i = 0;
    while (i < out.size()) {
        // Example: offset 13 and the first byte out: at is 13, so word 1 is made and its bytes 5
        // to 7 are copied. The loop then goes on with word 2 from byte 0.
        const std::uint64_t at = offset + i;
        const std::uint64_t word = word_at(seed, at / 8);
        for (unsigned b = static_cast<unsigned>(at % 8); b < 8 && i < out.size(); ++b, ++i) {
            // Byte b of a word is its bits 8b to 8b+7, so the file is its words laid out lowest
            // byte first.
            out[i] = static_cast<char>(word >> (8 * b));
        }
    }
}

std::string file_content(const BuildFile& file) {
    // A size of 0 gives an empty string, and fill_content then does nothing.
    std::string bytes(file.size, '\0');
    fill_content(file, 0, bytes);
    return bytes;
}

Result<void, std::string> write_content_file(const BuildFile& file, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (ec) return Err{"cannot create " + to.parent_path().string() + ": " + ec.message()};
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    // One 1 MiB buffer is reused. Each piece is made at its own offset `done`, so the pieces join
    // into exactly the whole file.
    std::string buffer(std::size_t{1} << 20, '\0');
    // The loop stops at the first failed write. The failure, or a failure to open, is reported by
    // the check after close. A file of size 0 is still created empty when the stream opens.
    for (std::uint64_t done = 0; out && done < file.size;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), file.size - done));
        fill_content(file, done, std::span<char>(buffer.data(), n));
        out.write(buffer.data(), static_cast<std::streamsize>(n));
        done += n;
    }
    out.close();
    if (!out) return Err{"cannot write " + to.string()};
    return ok;
}

Result<void, std::string> write_build(const BuildSpec& spec, const fs::path& game_program,
                                      const fs::path& folder) {
    std::error_code ec;
    // A folder that already holds anything is refused, because leftover files would be taken as
    // part of the build.
    if (fs::exists(folder, ec) && !fs::is_empty(folder, ec)) {
        return Err{"the build folder " + folder.string() + " is not empty"};
    }
    // The program's parent is created, so an exe such as "bin/Quarn.exe" gets folder/bin.
    fs::create_directories((folder / spec.exe).parent_path(), ec);
    if (ec) return Err{"cannot create " + folder.string() + ": " + ec.message()};
    fs::copy_file(game_program, folder / spec.exe, fs::copy_options::overwrite_existing, ec);
    if (ec) return Err{"cannot copy " + game_program.string() + ": " + ec.message()};
    for (const BuildFile& file : spec.files) {
        // The first failing file ends the build and its error is returned. Files written before it
        // stay on disk.
        if (auto r = write_content_file(file, folder / file.path); !r) return r;
    }
    return ok;
}

BuildDiff diff_builds(const BuildSpec& from, const BuildSpec& to) {
    std::map<std::string, const BuildFile*> before;
    // If `from` lists a path twice, the later entry wins.
    for (const BuildFile& f : from.files) before[f.path] = &f;
    BuildDiff diff;
    for (const BuildFile& f : to.files) {
        auto it = before.find(f.path);
        if (it == before.end()) {
            diff.added.push_back(f.path);
        } else {
            // Paths are already equal here, so a difference in size or variant counts as changed.
            if (!(*it->second == f)) diff.changed.push_back(f.path);
            // Matched paths are erased, so only paths missing from `to` remain for removed.
            before.erase(it);
        }
    }
    // Removed paths come out sorted by the map's key order. Added and changed follow `to`'s order,
    // so they are sorted below.
    for (const auto& [path, file] : before) diff.removed.push_back(path);
    std::sort(diff.added.begin(), diff.added.end());
    std::sort(diff.changed.begin(), diff.changed.end());
    return diff;
}

std::uint64_t data_size(const BuildSpec& spec) {
    std::uint64_t total = 0;
    for (const BuildFile& f : spec.files) total += f.size;
    return total;
}

}  // namespace quarn::world
