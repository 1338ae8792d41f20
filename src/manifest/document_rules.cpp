#include "manifest/document_rules.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/ascii.h"
#include "core/unicode.h"

namespace quarn {
namespace {

constexpr std::size_t kMaxBuildBytes = 32;
constexpr std::size_t kMaxPathChars = 240;
constexpr std::size_t kMaxAddressBytes = 200;

// The names that Windows gives to devices in every folder, whatever the extension.
constexpr std::array<std::string_view, 22> kDeviceNames = {
    "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
    "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9",
};

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), is_ascii_digit);
}

// Control characters (C0, DEL and C1) and the characters that Windows refuses in a file name.
// The text is well-formed UTF-8, so U+0080 to U+009F are exactly the pairs C2 80 to C2 9F.
constexpr std::array<bool, 256> kForbiddenByte = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = true;
    table[0x7F] = true;
    for (unsigned char c : std::string_view("\"*:<>?\\|")) table[c] = true;
    return table;
}();

bool has_forbidden_character(std::string_view part) {
    for (std::size_t i = 0; i < part.size(); ++i) {
        const auto c = static_cast<unsigned char>(part[i]);
        if (kForbiddenByte[c]) return true;
        if (c == 0xC2 && i + 1 < part.size() && static_cast<unsigned char>(part[i + 1]) <= 0x9F) {
            return true;
        }
    }
    return false;
}

bool is_device_name(std::string_view lowered_stem) {
    return std::find(kDeviceNames.begin(), kDeviceNames.end(), lowered_stem) != kDeviceNames.end();
}

bool is_device_stem(std::string_view part) {
    const std::string_view stem = trim_trailing_white_space(part.substr(0, part.find('.')));
    // The full lower-case mapping never maps a character to nothing, so a stem of more
    // characters than the longest device name (four) cannot become one; most names end here.
    // No character takes more than four bytes, which saves counting long stems.
    if (stem.size() > 16 || scalar_count(stem) > 4) return false;
    return is_device_name(to_lower_full(stem));
}

// The characters of ASCII that Unicode calls white space: tab to carriage return, and space.
bool is_ascii_white_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// is_device_stem for a part of ASCII text, which needs no trip through ICU: its white space is
// the six characters above, and its full lower-case mapping lower-cases the ASCII letters and
// keeps every other character.
bool is_ascii_device_stem(std::string_view part) {
    std::size_t end = std::min(part.find('.'), part.size());
    while (end > 0 && is_ascii_white_space(part[end - 1])) --end;
    if (end < 3 || end > 4) return false;
    char lowered[4];
    for (std::size_t i = 0; i < end; ++i) lowered[i] = ascii_lower(part[i]);
    return is_device_name(std::string_view(lowered, end));
}

bool is_safe_part(std::string_view part, bool first, bool ascii) {
    if (part.empty() || part == "." || part == "..") return false;
    if (has_forbidden_character(part)) return false;
    if (part.back() == '.' || part.back() == ' ') return false;
    if (part.front() == ' ') return false;
    if (ascii ? is_ascii_device_stem(part) : is_device_stem(part)) return false;
    // The launcher keeps its own files in the game folder's ".launcher" folder; a game file must
    // never reach into it. Windows compares such names without regard to ASCII case.
    if (first && equals_ascii_ignoring_case(part, ".launcher")) return false;
    return true;
}

// Whether every byte is below 0x80. No early exit, so that the loop runs over whole words.
bool is_ascii(std::string_view text) {
    unsigned char any = 0;
    for (char c : text) any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

// The path rule. Text that is all ASCII (nearly every path a build has) is necessarily UTF-8,
// has as many characters as bytes, and takes the ASCII device test; any other text goes
// character by character through the Unicode helpers.
bool check_path(std::string_view path, bool ascii) {
    if (path.empty()) return false;
    if (ascii) {
        if (path.size() > kMaxPathChars) return false;
    } else {
        // The rules below look at characters; bytes that are no text cannot be a safe name.
        if (!is_valid_utf8(path)) return false;
        // A text of at most 240 bytes cannot hold more characters than that.
        if (path.size() > kMaxPathChars && scalar_count(path) > kMaxPathChars) return false;
    }
    std::size_t start = 0;
    for (bool first = true;; first = false) {
        const std::size_t slash = path.find('/', start);
        if (!is_safe_part(path.substr(start, slash - start), first, ascii)) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// Appends the path's full lower-case mapping: for ASCII text (checked by the caller) that is
// ASCII lower-casing, which to_lower_full would do as well, without a string of its own.
void append_lowered(std::string& out, std::string_view path, bool ascii) {
    if (!ascii) {
        out += to_lower_full(path);
        return;
    }
    const std::size_t at = out.size();
    out.resize(at + path.size());
    std::transform(path.begin(), path.end(), out.begin() + static_cast<std::ptrdiff_t>(at),
                   [](char c) { return ascii_lower(c); });
}

// The lower-cased paths of a manifest's entries, for the duplicate test. An entry's lower-cased
// text is made in one buffer that is used again for the next, and kept nowhere else: the
// open-addressing table holds the entry's place and the text's hash, and the rare equal hash is
// settled by lower-casing the earlier entry's path once more. A manifest of 50,000 entries thus
// costs the table and no copy of its paths; fresh memory, and the table's cache misses, are
// what this test spends most on. A slot holds the place in `Index`, 32 bits wherever the
// entries can be counted in them (any manifest that fits in memory), and 32 bits of the hash.
template <class Index>
class LoweredPaths {
public:
    explicit LoweredPaths(std::span<const FileEntry> files) : files_(files) {
        // At least twice as many slots as entries, so that an empty slot is always found.
        std::size_t capacity = 16;
        while (capacity < 2 * files.size()) capacity *= 2;
        table_.assign(capacity, Slot{});
    }

    // Adds the lower-cased path of files[index], whose text is ASCII or not as `ascii` says;
    // false when an earlier entry's lower-cased path is equal to it.
    bool insert(std::size_t index, bool ascii) {
        lowered_.clear();
        append_lowered(lowered_, files_[index].path, ascii);
        const auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(lowered_));
        const std::size_t mask = table_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = table_[i];
            if (slot.entry == 0) {
                slot = Slot{static_cast<Index>(index + 1), hash};
                return true;
            }
            if (slot.hash == hash && lowers_to(files_[slot.entry - 1].path, lowered_)) {
                return false;
            }
        }
    }

private:
    struct Slot {
        Index entry = 0;  // 0 for an empty slot, else the entry's index + 1
        std::uint32_t hash = 0;
    };

    // Whether the path's full lower-case mapping is `lowered`.
    static bool lowers_to(std::string_view path, std::string_view lowered) {
        if (!is_ascii(path)) return to_lower_full(path) == lowered;
        return std::equal(path.begin(), path.end(), lowered.begin(), lowered.end(),
                          [](char a, char b) { return ascii_lower(a) == b; });
    }

    std::span<const FileEntry> files_;
    std::vector<Slot> table_;
    std::string lowered_;
};

bool is_valid_host(std::string_view host) {
    if (host.empty() || host.front() == '-' || host.front() == '.') return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '.';
    });
}

bool is_valid_port(std::string_view port) {
    if (port.empty() || !all_digits(port)) return false;
    // Leading zeros are allowed, so the length says nothing; stop counting once past the limit.
    std::uint32_t value = 0;
    for (char c : port) {
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return false;
    }
    return value >= 1;
}

DocumentError error(DocumentError::Kind kind, std::string text = {}) {
    return DocumentError{kind, std::move(text)};
}

// Every manifest entry carries a digest, so this test runs over megabytes: a table and no
// early exit keep it free of branches.
constexpr std::array<bool, 256> kLowerHex = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : std::string_view("0123456789abcdef")) table[c] = true;
    return table;
}();

}  // namespace

bool is_sha256_hex(std::string_view text) {
    if (text.size() != 64) return false;
    bool all = true;
    for (char c : text) all &= kLowerHex[static_cast<unsigned char>(c)];
    return all;
}

bool is_valid_build(std::string_view build) {
    if (build.size() > kMaxBuildBytes) return false;
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = build.find('.', start);
        const std::string_view part = build.substr(start, dot - start);
        if (part.empty() || !all_digits(part)) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts == 3;
}

bool is_safe_relative_path(std::string_view path) {
    return check_path(path, is_ascii(path));
}

namespace rules_detail {

bool is_safe_relative_path_by_characters(std::string_view path) {
    return check_path(path, /*ascii=*/false);
}

}  // namespace rules_detail

bool is_valid_host_port(std::string_view text, bool port_required) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return is_valid_host(text) && !port_required;
    return is_valid_host(text.substr(0, colon)) && is_valid_port(text.substr(colon + 1));
}

Result<void, DocumentError> check_config(const Config& config) {
    const std::string_view url = config.backendUrl;
    std::string_view rest;
    if (url.starts_with("https://")) {
        rest = url.substr(8);
    } else if (url.starts_with("http://")) {
        rest = url.substr(7);
    } else {
        return Err{error(DocumentError::Kind::invalid)};
    }
    const bool url_ok =
        url.size() <= kMaxAddressBytes &&
        is_valid_host_port(rest.substr(0, rest.find('/')), /*port_required=*/false) &&
        std::all_of(rest.begin(), rest.end(), [](char c) {
            return is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '.' || c == '/' ||
                   c == ':' || c == '_';
        });
    const bool server_ok = config.server.size() <= kMaxAddressBytes &&
                           is_valid_host_port(config.server, /*port_required=*/true);
    if (!url_ok || !server_ok) return Err{error(DocumentError::Kind::invalid)};
    return ok;
}

Result<void, DocumentError> check_latest(const Latest& latest) {
    if (!is_valid_build(latest.build))
        return Err{error(DocumentError::Kind::badBuild, latest.build)};
    if (latest.manifest != "game/manifests/" + std::to_string(latest.sequence) + ".json") {
        return Err{error(DocumentError::Kind::mismatch)};
    }
    return ok;
}

namespace {

// The rules of each entry in turn, the first failure first: a safe path, no path equal to an
// earlier one in lower case (Windows folders ignore letter case, so two paths that differ only
// in case would be one file on the player's disk), a SHA-256 in lower-case hex.
template <class Index>
std::optional<DocumentError> check_entries(std::span<const FileEntry> files) {
    using Kind = DocumentError::Kind;
    LoweredPaths<Index> lowered_paths(files);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FileEntry& entry = files[i];
        const bool ascii = is_ascii(entry.path);
        if (!check_path(entry.path, ascii)) return error(Kind::unsafePath, entry.path);
        if (!lowered_paths.insert(i, ascii)) return error(Kind::duplicatePath, entry.path);
        if (!is_sha256_hex(entry.sha256)) return error(Kind::badHash, entry.path);
    }
    return std::nullopt;
}

}  // namespace

Result<void, DocumentError> check_manifest(const Manifest& manifest, const Latest& latest) {
    using Kind = DocumentError::Kind;
    if (!is_valid_build(manifest.build)) return Err{error(Kind::badBuild, manifest.build)};
    if (manifest.build != latest.build || manifest.sequence != latest.sequence) {
        return Err{error(Kind::mismatch)};
    }

    const bool small = manifest.files.size() < std::numeric_limits<std::uint32_t>::max();
    if (auto failure = small ? check_entries<std::uint32_t>(manifest.files)
                             : check_entries<std::size_t>(manifest.files)) {
        return Err{std::move(*failure)};
    }

    if (manifest.files.empty() || find_file_entry(manifest.files, manifest.exe) == nullptr) {
        return Err{error(Kind::badExe)};
    }
    if (!manifest.prereq) return ok;
    const FileEntry* installer = find_file_entry(manifest.files, manifest.prereq->path);
    if (installer == nullptr) return Err{error(Kind::unsafePath, manifest.prereq->path)};
    if (installer->sha256 != manifest.prereq->sha256) {
        return Err{error(Kind::badHash, manifest.prereq->path)};
    }
    return ok;
}

const FileEntry* find_file_entry(std::span<const FileEntry> files, std::string_view path) {
    const auto it = std::find_if(files.begin(), files.end(),
                                 [&](const FileEntry& entry) { return entry.path == path; });
    return it == files.end() ? nullptr : &*it;
}

}  // namespace quarn
