#include "core/ed25519.h"

#include "core/sodium_init.h"

#include <algorithm>
#include <cstdlib>

namespace quarn {

namespace {

const unsigned char* as_uchar(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}
}  // namespace

std::optional<Ed25519PublicKey> Ed25519PublicKey::from_bytes(
    std::span<const std::uint8_t> bytes) {
    require_sodium();
    if (bytes.size() != kEd25519PublicKeySize) return std::nullopt;
    // Refuses encodings that do not decompress to a point, non-canonical encodings and points of
    // small order, any of which would make verification meaningless.
    if (crypto_core_ed25519_is_valid_point(bytes.data()) != 1) return std::nullopt;
    Ed25519PublicKey key;
    std::copy(bytes.begin(), bytes.end(), key.bytes_.begin());
    return key;
}

bool ed25519_verify(const Ed25519PublicKey& key, const Ed25519Signature& signature,
                    std::string_view message) {
    require_sodium();
    return crypto_sign_verify_detached(signature.data(), as_uchar(message), message.size(),
                                       key.bytes().data()) == 0;
}

Ed25519KeyPair ed25519_generate() {
    require_sodium();
    std::array<std::uint8_t, kEd25519PublicKeySize> pk{};
    Ed25519SecretKey sk;
    if (crypto_sign_keypair(pk.data(), sk.bytes.data()) != 0) std::abort();
    auto key = Ed25519PublicKey::from_bytes(pk);
    if (!key) std::abort();  // libsodium never makes an invalid key
    return {*key, sk};
}

std::optional<Ed25519KeyPair> ed25519_from_secret(std::span<const std::uint8_t> secret) {
    require_sodium();
    if (secret.size() != kEd25519SecretKeySize) return std::nullopt;
    std::array<std::uint8_t, kEd25519PublicKeySize> pk{};
    Ed25519SecretKey sk;
    if (crypto_sign_seed_keypair(pk.data(), sk.bytes.data(), secret.data()) != 0) {
        return std::nullopt;
    }
    // The stored public half must be the one the seed gives; otherwise the key file is damaged
    // and signatures made with it would not verify.
    if (!std::equal(pk.begin(), pk.end(), secret.begin() + crypto_sign_SEEDBYTES)) {
        return std::nullopt;
    }
    auto key = Ed25519PublicKey::from_bytes(pk);
    if (!key) return std::nullopt;
    return Ed25519KeyPair{*key, sk};
}

Ed25519Signature ed25519_sign(const Ed25519SecretKey& key, std::string_view message) {
    require_sodium();
    Ed25519Signature sig{};
    if (crypto_sign_detached(sig.data(), nullptr, as_uchar(message), message.size(),
                             key.bytes.data()) != 0) {
        std::abort();
    }
    return sig;
}

}  // namespace quarn
