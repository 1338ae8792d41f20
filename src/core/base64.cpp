#include "core/base64.h"

#include "core/sodium_init.h"

#include <cstdlib>

namespace quarn {

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    require_sodium();
    // The decoder of libsodium 1.0.18 (Debian 12) reads every byte at or above 0x80 as '/', so
    // "Zm9\xff" would decode like "Zm9/". Such bytes are refused here before it sees them.
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    }
    // Every four characters give at most three bytes; one extra byte keeps the buffer non-empty
    // for the empty text.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 1);
    std::size_t len = 0;
    const char* end = nullptr;
    // No ignore set: any character outside the alphabet stops the decoder, and the check that
    // it stopped at the very end turns that into a refusal. libsodium itself refuses non-zero
    // trailing bits and, for the ORIGINAL variant, missing or surplus padding.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    if (end != text.data() + text.size()) return std::nullopt;
    out.resize(len);
    return out;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
    require_sodium();
    const std::size_t size = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string out(size, '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(size - 1);  // the encoder writes a terminating NUL that the text does not hold
    return out;
}

}  // namespace quarn
