#pragma once

// Ed25519 (RFC 8032) on libsodium. A public key is accepted once, when it is made from bytes:
// it must be a canonical encoding of a point of the curve (not of small order), so every later
// verification works with a key that is known to be sound. Verification runs over the exact
// bytes given, with no canonicalisation of any kind.
//
// Signing and key generation exist for the file host publisher and the tests; the launcher
// itself only verifies.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quarn {

inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SecretKeySize = 64;
inline constexpr std::size_t kEd25519SignatureSize = 64;

using Ed25519Signature = std::array<std::uint8_t, kEd25519SignatureSize>;

class Ed25519PublicKey {
public:
    // The key of these 32 bytes, or nothing when they are not a valid public key.
    static std::optional<Ed25519PublicKey> from_bytes(std::span<const std::uint8_t> bytes);

    const std::array<std::uint8_t, kEd25519PublicKeySize>& bytes() const { return bytes_; }
    friend bool operator==(const Ed25519PublicKey&, const Ed25519PublicKey&) = default;

private:
    Ed25519PublicKey() = default;
    std::array<std::uint8_t, kEd25519PublicKeySize> bytes_{};
};

// Whether `signature` is a valid signature of exactly `message` under `key`.
bool ed25519_verify(const Ed25519PublicKey& key, const Ed25519Signature& signature,
                    std::string_view message);

// A secret key in libsodium's form: the 32-byte seed followed by the 32-byte public key.
struct Ed25519SecretKey {
    std::array<std::uint8_t, kEd25519SecretKeySize> bytes{};
};

struct Ed25519KeyPair {
    Ed25519PublicKey public_key;
    Ed25519SecretKey secret_key;
};

// A fresh key pair from the system's random source.
Ed25519KeyPair ed25519_generate();

// The key pair of a secret key, or nothing when its public half does not belong to its seed
// or is not a valid key.
std::optional<Ed25519KeyPair> ed25519_from_secret(std::span<const std::uint8_t> secret);

Ed25519Signature ed25519_sign(const Ed25519SecretKey& key, std::string_view message);

}  // namespace quarn
