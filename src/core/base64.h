#pragma once

// Standard base64 (RFC 4648, the alphabet with '+' and '/') on libsodium, strict in every way
// that matters for signatures and keys: padding with '=' is required and must be canonical, the
// bits after the last whole byte must be zero, and nothing but the alphabet and the final
// padding may appear (no white space, no line breaks). A text that is not the one canonical
// encoding of some bytes is refused, so a signature has exactly one accepted spelling.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// The bytes that `text` encodes, or nothing when it is not canonical standard base64.
// The empty text decodes to no bytes.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// The canonical standard base64 text of `bytes`, padded with '='.
std::string encode_base64(std::span<const std::uint8_t> bytes);

}  // namespace quarn
