/*
 * Tests the Ed25519 wrappers. It checks a published reference vector and rejects near-miss inputs.
 * It refuses malformed public keys, and a generated pair must sign and verify. It also shows that
 * rebuilding a pair from its secret key gives the same public key, while a damaged or short secret
 * key is refused.
 */
#include "core/ed25519.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn {
namespace {

// Reads pairs of hex digits into bytes. An odd trailing digit is ignored.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        // `std::stoi` with base 16 turns each two-digit pair into its byte value.
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// Test 2 of RFC 8032, section 7.1: a one-byte message.
constexpr std::string_view kRfcPublic =
    "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
constexpr std::string_view kRfcSignature =
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
    "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00";
// The message is a single byte.
const std::string kRfcMessage = "\x72";

// Copies the decoded hex into the fixed 64-byte signature array.
Ed25519Signature rfc_signature() {
    Ed25519Signature sig{};
    auto bytes = from_hex(kRfcSignature);
    std::copy(bytes.begin(), bytes.end(), sig.begin());
    return sig;
}

TEST(Ed25519, VerifiesTheReferenceVectorAndNothingNearIt) {
    auto key = Ed25519PublicKey::from_bytes(from_hex(kRfcPublic));
    ASSERT_TRUE(key.has_value());
    const Ed25519Signature sig = rfc_signature();
    EXPECT_TRUE(ed25519_verify(*key, sig, kRfcMessage));

    // Each near miss changes one thing: a byte appended to the message, an empty message, a single
    // flipped bit in the signature, or a different key. Each must fail.
    EXPECT_FALSE(ed25519_verify(*key, sig, kRfcMessage + "\n"));
    EXPECT_FALSE(ed25519_verify(*key, sig, ""));
    Ed25519Signature flipped = sig;
    flipped[10] ^= 1;
    EXPECT_FALSE(ed25519_verify(*key, flipped, kRfcMessage));
    EXPECT_FALSE(ed25519_verify(ed25519_generate().public_key, sig, kRfcMessage));
}

TEST(Ed25519, RefusesBytesThatAreNotAPublicKey) {
    const std::vector<std::uint8_t> cases[] = {
        from_hex(kRfcPublic.substr(0, 62)),                  // 31 bytes
        from_hex(std::string(kRfcPublic) + "00"),            // 33 bytes
        std::vector<std::uint8_t>(32, 0),                    // a point of small order
        from_hex("0100000000000000000000000000000000000000000000000000000000000000"),  // identity
        // y = 2^255 - 1 is not below the field's prime: a non-canonical encoding.
        from_hex("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
        // y = 2 has no x on the curve.
        from_hex("0200000000000000000000000000000000000000000000000000000000000000"),
    };
    for (const auto& bytes : cases) {
        // Streaming the size tells apart the 31- and 33-byte cases. The remaining cases are all 32
        // bytes.
        EXPECT_FALSE(Ed25519PublicKey::from_bytes(bytes).has_value()) << bytes.size();
    }
}

TEST(Ed25519, SignsWhatItsPublicKeyVerifies) {
    const Ed25519KeyPair pair = ed25519_generate();
    const std::string message = "{\"sequence\":7}\n";
    const Ed25519Signature sig = ed25519_sign(pair.secret_key, message);
    EXPECT_TRUE(ed25519_verify(pair.public_key, sig, message));

    // Rebuilding from the stored secret must reproduce the same public key.
    auto again = ed25519_from_secret(pair.secret_key.bytes);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->public_key, pair.public_key);
}

TEST(Ed25519, RefusesASecretKeyWhosePublicHalfDoesNotMatch) {
    Ed25519SecretKey secret = ed25519_generate().secret_key;
    // Byte 40 lies in the public half (bytes 32 to 63), so it no longer matches the key derived
    // from the seed.
    secret.bytes[40] ^= 0x10;
    EXPECT_FALSE(ed25519_from_secret(secret.bytes).has_value());
    // A 63-byte secret fails the length check before any key is derived.
    EXPECT_FALSE(ed25519_from_secret(std::span(secret.bytes).first(63)).has_value());
}

}  // namespace
}  // namespace quarn
