/*
 * Checks a signed document's Ed25519 signature over its exact body before handing that body to the
 * matching reader. A document is therefore parsed only once its signature holds. A bad signature
 * and a well-signed body that the reader refuses give different DocumentError kinds.
 */
#include "manifest/signed.h"

#include <algorithm>
#include <optional>

#include "core/base64.h"
#include "core/unicode.h"

namespace quarn {

namespace {

bool signature_holds(std::string_view body, std::string_view signature_text,
                     const Ed25519PublicKey& key) {
    // White space around the base64 text is trimmed, but the body is verified byte for byte,
    // untrimmed.
    const auto decoded = decode_base64(trim_white_space(signature_text));
    // A failed decode, or one of any other length, ends here before verification, so the copy
    // below always fills the signature exactly.
    if (!decoded || decoded->size() != kEd25519SignatureSize) return false;
    Ed25519Signature signature{};
    std::copy(decoded->begin(), decoded->end(), signature.begin());
    return ed25519_verify(key, signature, body);
}

template <class Record>
Result<Record, DocumentError> verify_then_read(std::string_view body,
                                               std::string_view signature_text,
                                               const Ed25519PublicKey& key,
                                               std::optional<Record> (*read)(std::string_view)) {
    // Verification comes first, so the reader never sees bytes whose signature failed.
    if (!signature_holds(body, signature_text, key)) {
        return Err{DocumentError{DocumentError::Kind::badSignature, {}}};
    }
    std::optional<Record> record = read(body);
    if (!record) return Err{DocumentError{DocumentError::Kind::invalid, {}}};
    return std::move(*record);
}

}  // namespace

Result<Config, DocumentError> verify_config(std::string_view body, std::string_view signature_text,
                                            const Ed25519PublicKey& key) {
    return verify_then_read(body, signature_text, key, &read_config);
}

Result<Latest, DocumentError> verify_latest(std::string_view body, std::string_view signature_text,
                                            const Ed25519PublicKey& key) {
    return verify_then_read(body, signature_text, key, &read_latest);
}

Result<Manifest, DocumentError> verify_manifest(std::string_view body,
                                                std::string_view signature_text,
                                                const Ed25519PublicKey& key) {
    return verify_then_read(body, signature_text, key, &read_manifest);
}

}  // namespace quarn
