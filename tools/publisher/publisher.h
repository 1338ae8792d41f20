#pragma once

// The file host publisher: turns a folder of game files into the tree that a file host serves.
// It exists for tests, benchmarks and the demo; the launcher never runs it.
//
//   <out>/config.json (+ .sig)            backend address and game server
//   <out>/game/latest.json (+ .sig)       sequence, build, manifest path
//   <out>/game/manifests/<N>.json (+ .sig) every file with its size and SHA-256
//   <out>/game/notes.json                 patch notes (unsigned)
//   <out>/game/files/<sha256>             the files' contents, named by hash
//
// The documents are compact JSON. A launcher reads each of them whole and refuses one over the
// cap of its file host client (kMaxDocumentBytes, 8 MiB), and with it every check, so a build
// whose manifest (about 350 bytes a file with long paths) or notes would be larger is refused,
// and nothing of it is written, content files included.
//
// Publishing into an existing tree adds the new build beside the old ones: older manifests and
// files stay, latest.json, config.json and notes.json are replaced. The tree may be served while
// a build is published: every file is put in place by a rename, content files before the
// manifest and the manifest before latest.json, and a content file that is already there is
// never written again. A reader can still meet a document beside the signature of its
// predecessor for the moment between the two renames.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/ed25519.h"
#include "core/result.h"

namespace quarn::publisher {

struct PublishOptions {
    std::filesystem::path game_files;  // the folder whose files form the build
    std::string build;                 // build identifier, e.g. "0.4.2"
    std::uint64_t sequence = 0;
    Ed25519SecretKey key;
    std::string backend_url = "https://api.quarn-game.net/";
    std::string server = "play.quarn-game.net:7777";
    // Manifest path of the game's executable; when absent, the first file (in path order)
    // whose name ends in ".exe", else the first file.
    std::optional<std::string> exe;
    // Manifest path of the prerequisite installer, when the build has one.
    std::optional<std::string> prereq;
    // A notes document to publish verbatim; when absent, notes with one entry for this build.
    std::optional<std::filesystem::path> notes;
};

// Writes the tree for `options` under `out`. The error is a sentence for the person running
// the tool.
Result<void, std::string> publish(const PublishOptions& options, const std::filesystem::path& out);

// Writes `body` to `path` and its signature text (standard base64 and a line feed) to
// `path` + ".sig", creating the folders on the way.
Result<void, std::string> write_signed(const std::filesystem::path& path, std::string_view body,
                                       const Ed25519SecretKey& key);

// A cap for a sentence: "8388608 bytes (8 MiB)".
std::string cap_text(std::uint64_t bytes);

// Key files: the secret key as base64 of its 64 bytes, the public key as base64 of its 32
// bytes, each followed by a line feed (the form of the launcher's built-in key file).
std::string secret_key_text(const Ed25519SecretKey& key);
std::string public_key_text(const Ed25519PublicKey& key);
std::optional<Ed25519KeyPair> read_secret_key(const std::filesystem::path& path);

// Writes the file under a temporary name beside it and renames it into place.
Result<void, std::string> write_text_file(const std::filesystem::path& path, std::string_view text);

}  // namespace quarn::publisher
