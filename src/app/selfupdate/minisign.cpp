/*
 * Parses minisign public key lines and four-line signature files into fixed-size fields, then
 * verifies a signature against a file's BLAKE2b-512 hash. Both readers decode base64, require the
 * exact byte length and the two-byte algorithm tag, and copy the key id, key or signature out at
 * fixed offsets. verify_minisign checks, in order, the key id, the file signature over the hash,
 * and the global signature over the file signature followed by the trusted comment.
 */
#include "app/selfupdate/minisign.h"

#include <algorithm>
#include <vector>

#include "core/base64.h"
#include "core/unicode.h"

namespace quarn {

namespace {

constexpr std::string_view kKeyAlgorithm = "Ed";
constexpr std::string_view kPrehashedAlgorithm = "ED";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Splits off the next line, without its line feed and a carriage return before it.
std::optional<std::string_view> next_line(std::string_view& text) {
    // Once the text is used up every further call gives none, so a missing line shows up as none.
    if (text.empty()) return std::nullopt;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // With no line feed left, the rest of the text is the line and nothing remains.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

bool starts_with_algorithm(const std::vector<std::uint8_t>& bytes, std::string_view algorithm) {
    return bytes.size() >= 2 && bytes[0] == static_cast<std::uint8_t>(algorithm[0]) &&
           bytes[1] == static_cast<std::uint8_t>(algorithm[1]);
}

template <std::size_t N>
std::array<std::uint8_t, N> take(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    std::array<std::uint8_t, N> out{};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
    return out;
}

std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace

std::optional<MinisignPublicKey> read_minisign_public_key(std::string_view text) {
    const auto bytes = decode_base64(trim_white_space(text));
    // 2 tag bytes, 8 id bytes and 32 key bytes make 42 bytes, which is the 56-character line.
    if (!bytes || bytes->size() != 2 + 8 + kEd25519PublicKeySize) return std::nullopt;
    if (!starts_with_algorithm(*bytes, kKeyAlgorithm)) return std::nullopt;
    const auto key = Ed25519PublicKey::from_bytes(take<kEd25519PublicKeySize>(*bytes, 10));
    if (!key) return std::nullopt;
    // The key id is bytes 2 to 9; the key was taken from byte 10 onward.
    return MinisignPublicKey{take<8>(*bytes, 2), *key};
}

std::optional<MinisignSignature> read_minisign_signature(std::string_view text) {
    const auto untrusted = next_line(text);
    const auto signature_line = next_line(text);
    const auto trusted = next_line(text);
    const auto global_line = next_line(text);
    // If the fourth line exists, the first three exist too, so dereferencing them below is sound.
    // Three lines give no global line, and a text with anything after the fourth line end, even a
    // lone "\n", leaves text non-empty and is refused.
    if (!global_line || !text.empty()) return std::nullopt;
    if (!untrusted->starts_with(kUntrustedPrefix) || !trusted->starts_with(kTrustedPrefix)) {
        return std::nullopt;
    }

    const auto signature = decode_base64(*signature_line);
    // 2 tag bytes, 8 id bytes and 64 signature bytes make 74 bytes; the global line holds only the
    // 64 signature bytes.
    if (!signature || signature->size() != 2 + 8 + kEd25519SignatureSize) return std::nullopt;
    if (!starts_with_algorithm(*signature, kPrehashedAlgorithm)) return std::nullopt;
    const auto global = decode_base64(*global_line);
    if (!global || global->size() != kEd25519SignatureSize) return std::nullopt;

    MinisignSignature out;
    out.key_id = take<8>(*signature, 2);
    out.signature = take<kEd25519SignatureSize>(*signature, 10);
    // The comment is kept exactly as written after the prefix, tabs included; a carriage return
    // was already stripped by next_line.
    out.trusted_comment = std::string(trusted->substr(kTrustedPrefix.size()));
    out.global_signature = take<kEd25519SignatureSize>(*global, 0);
    return out;
}

Result<void, MinisignError> verify_minisign(const MinisignPublicKey& key,
                                            const MinisignSignature& signature,
                                            const Blake2b512Digest& file_hash) {
    // The id is compared first, so a foreign signature reports wrongKey, not badSignature.
    if (signature.key_id != key.key_id) return Err{MinisignError::wrongKey};
    // The signed message is the 64 bytes of the hash, not the file itself.
    if (!ed25519_verify(key.key, signature.signature,
                        as_text(file_hash.data(), file_hash.size()))) {
        return Err{MinisignError::badSignature};
    }
    // This rebuilds the exact bytes the global signature covers: the raw 64 signature bytes, then
    // the comment text.
    std::string signed_comment(as_text(signature.signature.data(), signature.signature.size()));
    signed_comment += signature.trusted_comment;
    if (!ed25519_verify(key.key, signature.global_signature, signed_comment)) {
        return Err{MinisignError::badTrustedComment};
    }
    return ok;
}

}  // namespace quarn
