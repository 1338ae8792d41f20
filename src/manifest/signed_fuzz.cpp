// Feeds signature texts and document bodies to the three verifying readers. Nothing may crash,
// hang or leak, and the results must keep their promises:
//  - a result other than badSignature means the trimmed signature text is the one canonical
//    base64 spelling of 64 bytes that verify over the exact body;
//  - when the input asks for the body to be signed here, the signature holds, so the result is
//    exactly what the JSON reader makes of the body.
//
// Input: byte 0 picks the document (bits 0-1: config, latest, manifest) and whether to sign the
// body here (bit 2); byte 1 is the length of the signature text that follows; the rest is the
// body. The seed corpus holds documents written and signed by the publisher with the test key.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/base64.h"
#include "core/ed25519.h"
#include "core/unicode.h"
#include "manifest/signed.h"

namespace {

using namespace quarn;

// The TEST signing key of tests/support/keys/test.secret; it signs test documents only.
constexpr std::string_view kTestSecret =
    "bjEiz9eliJ6/9SrdAwPLbHynlsxWZxulySNj94EXluwozHz78ofKfSMByhpr/n1bw1g92kosaoINfUS6DOFe1w==";

void require(bool condition) {
    if (!condition) std::abort();
}

const Ed25519KeyPair& test_key() {
    static const Ed25519KeyPair pair = [] {
        auto bytes = decode_base64(kTestSecret);
        require(bytes.has_value());
        auto key = ed25519_from_secret(*bytes);
        require(key.has_value());
        return *key;
    }();
    return pair;
}

// The kind of the result of verifying, and whether the body reads as that record.
struct Outcome {
    std::optional<DocumentError::Kind> error;
    bool reads = false;
};

Outcome verify(int which, std::string_view body, std::string_view sig) {
    const Ed25519PublicKey& key = test_key().public_key;
    auto kind_of = [](const auto& r) {
        return r ? std::nullopt : std::optional<DocumentError::Kind>(r.error().kind);
    };
    switch (which) {
        case 0:
            return {kind_of(verify_config(body, sig, key)), read_config(body).has_value()};
        case 1:
            return {kind_of(verify_latest(body, sig, key)), read_latest(body).has_value()};
        default:
            return {kind_of(verify_manifest(body, sig, key)), read_manifest(body).has_value()};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int which = data[0] & 3;
    const bool sign_here = (data[0] & 4) != 0;
    const std::size_t sig_len = std::min<std::size_t>(data[1], size - 2);
    const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::string_view body = input.substr(sig_len);

    std::string sig(input.substr(0, sig_len));
    if (sign_here) {
        // Keep the fuzzed text around the canonical signature, so the trimming is exercised
        // on valid signatures too; only white space may surround it for it to hold.
        const std::string canonical = encode_base64(ed25519_sign(test_key().secret_key, body));
        sig = std::string(trim_white_space(sig).empty() ? sig : "") + canonical;
    }

    const Outcome outcome = verify(which, body, sig);
    if (sign_here) {
        require(outcome.error != DocumentError::Kind::badSignature);
        require(outcome.error.has_value() != outcome.reads);
        require(!outcome.error || *outcome.error == DocumentError::Kind::invalid);
    }
    if (outcome.error != DocumentError::Kind::badSignature) {
        const std::string_view trimmed = trim_white_space(sig);
        const auto decoded = decode_base64(trimmed);
        require(decoded && decoded->size() == kEd25519SignatureSize);
        require(encode_base64(*decoded) == trimmed);
        Ed25519Signature s{};
        std::copy(decoded->begin(), decoded->end(), s.begin());
        require(ed25519_verify(test_key().public_key, s, body));
    }
    return 0;
}
