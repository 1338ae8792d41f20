#pragma once

// BLAKE2b with a 64-byte digest (BLAKE2b-512, no key) on libsodium, fed piece by piece. It is
// the hash that minisign signs in its prehashed signatures, so a file can be checked against
// such a signature while it is being downloaded, without being read again.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace quarn {

using Blake2b512Digest = std::array<std::uint8_t, 64>;

class Blake2b512 {
public:
    Blake2b512();
    ~Blake2b512();
    Blake2b512(Blake2b512&&) noexcept;
    Blake2b512& operator=(Blake2b512&&) noexcept;
    Blake2b512(const Blake2b512&) = delete;
    Blake2b512& operator=(const Blake2b512&) = delete;

    void update(const void* data, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    // Ends this hash and starts a fresh one, so the object can be used again.
    Blake2b512Digest finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

Blake2b512Digest blake2b512(std::string_view bytes);

}  // namespace quarn
