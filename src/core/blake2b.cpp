/*
 * Implements incremental unkeyed BLAKE2b with a 64-byte digest over libsodium's generichash state.
 * The libsodium type lives in `State`, behind a pointer, so the header never names it. `finish`
 * returns the digest and re-initialises the same state, so one object can hash many inputs in
 * turn. Any libsodium failure aborts the process.
 */
#include "core/blake2b.h"

#include <cstdlib>

#include "core/sodium_init.h"

namespace quarn {

struct Blake2b512::State {
    crypto_generichash_blake2b_state hash;
};

namespace {
void start(crypto_generichash_blake2b_state& state) {
    // Failing here means the crypto library itself is broken; nothing sensible can follow.
    if (crypto_generichash_blake2b_init(&state, nullptr, 0, sizeof(Blake2b512Digest)) != 0) {
        std::abort();
    }
}
}  // namespace

Blake2b512::Blake2b512() : state_(std::make_unique<State>()) {
    require_sodium();
    start(state_->hash);
}

Blake2b512::~Blake2b512() = default;
Blake2b512::Blake2b512(Blake2b512&&) noexcept = default;
Blake2b512& Blake2b512::operator=(Blake2b512&&) noexcept = default;

void Blake2b512::update(const void* data, std::size_t size) {
    // An empty piece never reaches libsodium, so a null `data` with size 0 is never passed on.
    if (size == 0) return;
    if (crypto_generichash_blake2b_update(&state_->hash, static_cast<const unsigned char*>(data),
                                          size) != 0) {
        std::abort();
    }
}

Blake2b512Digest Blake2b512::finish() {
    Blake2b512Digest out{};
    if (crypto_generichash_blake2b_final(&state_->hash, out.data(), out.size()) != 0) std::abort();
    // Restarting here is what lets `update` follow `finish` on the same object.
    start(state_->hash);
    return out;
}

Blake2b512Digest blake2b512(std::string_view bytes) {
    Blake2b512 h;
    h.update(bytes);
    return h.finish();
}

}  // namespace quarn
