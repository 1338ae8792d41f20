/*
 * Implements the hasher on an OpenSSL EVP digest context kept in a heap State, so the header names
 * no OpenSSL type. The constructor creates and initialises the context, update feeds bytes into
 * it, and finish reads the digest and initialises it again for the next hash. Any failure reported
 * by the library aborts the process. The free functions hash a whole buffer in one call and print
 * a digest as lower-case hexadecimal.
 */
#include "core/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace quarn {

struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
    // The context is freed together with the State that owns it.
    ~State() { EVP_MD_CTX_free(ctx); }
};

namespace {
void start(EVP_MD_CTX* ctx) {
    // Failing here means the crypto library itself is broken; nothing sensible can follow.
    if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) std::abort();
}
}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->ctx = EVP_MD_CTX_new();
    if (state_->ctx == nullptr) std::abort();
    start(state_->ctx);
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
    // A zero-length update is skipped without calling into the library.
    if (size != 0 && EVP_DigestUpdate(state_->ctx, data, size) != 1) std::abort();
}

Sha256Digest Sha256::finish() {
    Sha256Digest out{};
    unsigned int len = 0;
    // The length check makes sure the library filled all 32 bytes of the digest.
    if (EVP_DigestFinal_ex(state_->ctx, out.data(), &len) != 1 || len != out.size()) std::abort();
    // Re-initialising here is what lets one object hash several inputs in turn.
    start(state_->ctx);
    return out;
}

Sha256Digest sha256(std::string_view bytes) {
    Sha256 h;
    h.update(bytes);
    return h.finish();
}

std::string to_hex(const Sha256Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(digest.size() * 2);
    for (std::uint8_t b : digest) {
        // The high nibble comes first, so the byte 0x3a becomes "3a".
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xf]);
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) { return to_hex(sha256(bytes)); }

}  // namespace quarn
