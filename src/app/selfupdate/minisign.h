#pragma once

// Minisign signatures, in the form the minisign tool writes them, checked with libsodium.
//
// A public key is the one line of base64 that `minisign -G` prints (56 characters: the
// algorithm "Ed", an 8-byte key id and the 32-byte Ed25519 key). A signature file has four
// lines:
//
//   untrusted comment: <anything>
//   <base64 of "ED", the key id and the 64-byte signature of the file's BLAKE2b-512 hash>
//   trusted comment: <text>
//   <base64 of the 64-byte signature of the file signature followed by the trusted comment>
//
// Only prehashed signatures ("ED") are taken: the launcher hashes the installer while it
// arrives and never holds it whole, and the legacy form ("Ed") signs the whole file instead of
// its hash. A signature counts only when its key id is the key's, the file's hash verifies, and
// the trusted comment verifies too, so that a valid file signature cannot be passed off under
// another comment.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/blake2b.h"
#include "core/ed25519.h"
#include "core/result.h"

namespace quarn {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    MinisignKeyId key_id{};
    Ed25519PublicKey key;
};

struct MinisignSignature {
    MinisignKeyId key_id{};
    Ed25519Signature signature{};  // of the file's BLAKE2b-512 hash
    std::string trusted_comment;
    Ed25519Signature global_signature{};  // of `signature` followed by `trusted_comment`
};

// The key of its base64 line, white space around it allowed; none when the text is not the
// strict base64 of an Ed25519 minisign key.
std::optional<MinisignPublicKey> read_minisign_public_key(std::string_view text);

// The signature of a signature file's text. Lines end in a line feed (a carriage return before
// it is allowed); the last line end may be left out, and nothing may follow it. None when the
// text is not a prehashed minisign signature.
std::optional<MinisignSignature> read_minisign_signature(std::string_view text);

enum class MinisignError : std::uint8_t {
    wrongKey,           // the signature names another key id
    badSignature,       // the file's hash does not verify
    badTrustedComment,  // the trusted comment's signature does not verify
};

// Whether the file whose BLAKE2b-512 hash is given carries a valid signature of the key.
Result<void, MinisignError> verify_minisign(const MinisignPublicKey& key,
                                            const MinisignSignature& signature,
                                            const Blake2b512Digest& file_hash);

}  // namespace quarn
