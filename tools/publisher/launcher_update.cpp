/*
 * Publishes a launcher update: checks the version, platform name, https address, installer size
 * and update key, then has the external minisign program sign the installer inside a temporary
 * folder. The signature is read back and verified as a launcher would verify it, against the
 * installer's BLAKE2b-512 hash, before anything is written. The description for the version is
 * then written under the output folder. An existing description for the same version keeps its
 * other platforms' entries and notes, and one for another version is replaced.
 */
#include "launcher_update.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/selfupdate/minisign.h"
#include "app/selfupdate/self_update.h"
#include "app/selfupdate/update_description.h"
#include "core/blake2b.h"
#include "core/url.h"
#include "manifest/document_rules.h"
#include "platform/process.h"
#include "publisher.h"

namespace quarn::publisher {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// The platform's name is a word of the trusted comment and a key of the description.
bool is_platform_name(std::string_view name) {
    // An empty name is refused, and so is any character outside a-z, 0-9, '-' and '_': "linux-x64"
    // passes, "Linux" does not.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

std::optional<std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Reading to the end sets eof and fail, which is normal here, so only bad() counts as a read
    // error after this.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// The minisign program on the search path, as a shell would find it.
std::optional<fs::path> find_minisign() {
    const char* path = std::getenv("PATH");
    // Without PATH the search falls back to this fixed list of three folders.
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        // When no colon is left, this folder is the last one and the loop ends after it.
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        // Empty entries, such as those from "::" or a trailing colon, are skipped rather than
        // taken as the current folder.
        if (folder.empty()) continue;
        const fs::path candidate = fs::path(folder) / "minisign";
        std::error_code ec;
        const fs::file_status status = fs::status(candidate, ec);
        // status follows symbolic links. A candidate is taken only if it is a regular file with
        // the owner's execute bit, and any error simply moves on to the next folder.
        if (!ec && fs::is_regular_file(status) &&
            (status.permissions() & fs::perms::owner_exec) != fs::perms::none) {
            return candidate;
        }
    }
    return std::nullopt;
}

// A folder of our own for the signature file, removed again on every way out.
class ScratchFolder {
public:
    static std::optional<ScratchFolder> make() {
        std::random_device random;
        // create_directory returns false for a name that already exists, so a folder made by
        // someone else is never taken over. After eight such misses the caller gets none.
        for (int attempt = 0; attempt < 8; ++attempt) {
            const fs::path path =
                fs::temp_directory_path() / ("quarn-publish-" + std::to_string(random()));
            std::error_code ec;
            if (fs::create_directory(path, ec) && !ec) return ScratchFolder(path);
        }
        return std::nullopt;
    }
    // The moved-from object is left with an empty path, so its destructor removes nothing. This is
    // what lets make() hand the folder out inside an optional.
    ScratchFolder(ScratchFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ScratchFolder& operator=(ScratchFolder&&) = delete;
    ~ScratchFolder() {
        std::error_code ec;
        // Removal errors are swallowed because a destructor must not fail.
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    explicit ScratchFolder(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

// The text of the signature file that minisign makes for the installer with the comment.
Result<std::string, std::string> sign_installer(const LauncherUpdateOptions& options,
                                                const std::string& trusted_comment) {
    const auto minisign = find_minisign();
    if (!minisign) return Err{std::string("cannot find the minisign program (package minisign)")};
    auto scratch = ScratchFolder::make();
    if (!scratch) return Err{std::string("cannot make a temporary folder for the signature")};
    const fs::path signature = scratch->path() / "installer.minisig";
    // -S signs, -s names the secret key, -m the file, -x where the signature goes, and -t the
    // trusted comment.
    const auto ran = run_program(ProgramStart{
        .program = *minisign,
        .arguments = {"-S", "-s", options.minisign_key.string(), "-m", options.installer.string(),
                      "-x", signature.string(), "-t", trusted_comment},
        .working_folder = std::nullopt,
    });
    if (!ran) return Err{"cannot run minisign: " + ran.error().message};
    // A non-zero exit code means minisign ran but did not sign, for example because of a wrong
    // password or an unreadable key.
    if (*ran != 0) {
        return Err{"minisign could not sign " + options.installer.string() + " with " +
                   options.minisign_key.string() + " (exit code " + std::to_string(*ran) + ")"};
    }
    // The text must be read here, before scratch is destroyed at return and takes the signature
    // file with it.
    auto text = read_whole(signature);
    if (!text) return Err{std::string("cannot read the signature that minisign wrote")};
    return std::move(*text);
}

Result<Blake2b512Digest, std::string> hash_installer(const fs::path& installer) {
    std::ifstream in(installer, std::ios::binary);
    if (!in) return Err{"cannot read " + installer.string()};
    Blake2b512 hash;
    std::vector<char> buffer(1 << 16);
    // The last, partial chunk makes read() return false, so gcount() is what feeds it in: 100000
    // bytes go in as 65536 and then 34464.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        hash.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    // bad() tells a failed read apart from the ordinary end of the file.
    if (in.bad()) return Err{"cannot read " + installer.string()};
    return hash.finish();
}

// The signature that minisign made, read and checked as a launcher does with its installer, so
// that a signature that no launcher would take is refused here, before it is published.
Result<void, std::string> check_as_a_launcher_does(const LauncherUpdateOptions& options,
                                                   const MinisignPublicKey& key,
                                                   const std::string& trusted_comment,
                                                   const std::string& signature_text) {
    const auto signature = read_minisign_signature(signature_text);
    if (!signature) {
        return Err{std::string(
            "minisign made a signature that a launcher cannot read: a launcher takes only "
            "prehashed signatures, which minisign 0.10 and later make unless told -l")};
    }
    // The comment must come back exactly as given, because a launcher compares it with the version
    // and platform it expects.
    if (signature->trusted_comment != trusted_comment) {
        return Err{"minisign signed the trusted comment \"" + signature->trusted_comment +
                   "\" instead of \"" + trusted_comment + "\""};
    }
    const auto hash = hash_installer(options.installer);
    if (!hash) return Err{hash.error()};
    // The check uses the installer's bytes as they are on disk now. A key mismatch gets its own
    // message because it is the likeliest mistake.
    const auto verified = verify_minisign(key, *signature, *hash);
    if (!verified) {
        if (verified.error() == MinisignError::wrongKey) {
            return Err{options.minisign_key.string() +
                       " is not the secret half of the launchers' update key " +
                       options.update_key};
        }
        return Err{
            "the signature that minisign made does not verify with the launchers' "
            "update key " +
            options.update_key};
    }
    return ok;
}

std::string utc_now() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    // If gmtime fails, the date stays an empty string.
    char text[32] = "";
    // The tool is one thread: gmtime's shared result is safe here.
    if (const std::tm* parts = std::gmtime(&now)) {
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", parts);
    }
    return text;
}

// The description already in the tree, when it describes the same version.
std::optional<Json> same_version_description(const fs::path& path, const std::string& version) {
    const auto bytes = read_whole(path);
    if (!bytes) return std::nullopt;
    // With exceptions turned off, a malformed file parses to a discarded value, which is not an
    // object, so it counts as no earlier description.
    Json description = Json::parse(*bytes, nullptr, false);
    if (!description.is_object()) return std::nullopt;
    const auto it = description.find("version");
    // Only a string equal to the version counts, so a file for any other version is replaced
    // outright.
    if (it == description.end() || !it->is_string() || *it != version) return std::nullopt;
    return description;
}

}  // namespace

Result<void, std::string> publish_launcher_update(const LauncherUpdateOptions& options,
                                                  const fs::path& out) {
    // All the cheap checks come first, so a bad argument never gets as far as running minisign.
    if (!is_valid_build(options.version)) {
        return Err{"the version " + options.version +
                   " is not a build identifier (three numbers with dots between them)"};
    }
    if (!is_platform_name(options.platform)) {
        return Err{"the platform " + options.platform +
                   " is not a platform name (lower-case letters, digits, '-' and '_')"};
    }
    const auto url = parse_url(options.url);
    if (!url || url->scheme() != "https") {
        return Err{"the installer's address " + options.url + " is not an https address"};
    }
    std::error_code ec;
    if (!fs::is_regular_file(options.installer, ec)) {
        return Err{"the installer " + options.installer.string() + " is not a file"};
    }
    const std::uintmax_t installer_size = fs::file_size(options.installer, ec);
    if (ec) return Err{"cannot read " + options.installer.string()};
    // The limit is the one a launcher downloads, so an installer over it could never be fetched.
    if (installer_size > kMaxInstallerBytes) {
        return Err{"the installer " + options.installer.string() + " is " +
                   std::to_string(installer_size) + " bytes, more than the " +
                   cap_text(kMaxInstallerBytes) + " that a launcher downloads"};
    }
    const auto key = read_minisign_public_key(options.update_key);
    if (!key) {
        return Err{"the update key " + options.update_key +
                   " is not the base64 line of a minisign public key"};
    }

    // The same comment is both given to minisign and compared with what it signed.
    const std::string trusted_comment =
        installer_trusted_comment(options.version, options.platform);
    auto signature = sign_installer(options, trusted_comment);
    if (!signature) return Err{signature.error()};
    if (auto checked = check_as_a_launcher_does(options, *key, trusted_comment, *signature);
        !checked) {
        return checked;
    }

    const fs::path path = out / std::string(kUpdateDescriptionPath);
    try {
        const auto earlier = same_version_description(path, options.version);
        Json platforms = Json::object();
        std::optional<Json> notes;
        if (options.notes) notes = *options.notes;
        // Keeping the earlier platforms lets each platform be published by a separate run at the
        // same version.
        if (earlier) {
            if (const auto it = earlier->find("platforms");
                it != earlier->end() && it->is_object()) {
                platforms = *it;
            }
            // Notes given now win, and only when none are given do the earlier notes carry over.
            if (const auto it = earlier->find("notes"); !notes && it != earlier->end()) {
                notes = *it;
            }
        }
        // This platform's entry is replaced whole, and every other platform stays as it was.
        platforms[options.platform] = {{"url", options.url}, {"signature", *signature}};

        // ordered_json keeps the keys in insertion order: version, notes, pub_date, platforms.
        Json description = {{"version", options.version}};
        if (notes) description["notes"] = *notes;
        description["pub_date"] = utc_now();
        description["platforms"] = platforms;
        const std::string text = description.dump(2) + "\n";
        // The limit is checked on the final text, trailing newline included, so what is written is
        // exactly what was measured.
        if (text.size() > kMaxUpdateDescriptionBytes) {
            return Err{"the update description would be " + std::to_string(text.size()) +
                       " bytes, more than the " + cap_text(kMaxUpdateDescriptionBytes) +
                       " that a launcher reads: shorten its notes"};
        }
        return write_text_file(path, text);
    } catch (const Json::exception& e) {
        // nlohmann refuses texts that are not UTF-8.
        return Err{std::string("cannot write the update description: ") + e.what()};
    }
}

}  // namespace quarn::publisher
