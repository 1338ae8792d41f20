#pragma once

// The exact body length that a response announces in its head, so that a caller that holds a
// body whole in memory can refuse one that is too large before reading any of it.
//
// It is read from the head that the client kept, by HTTP/1.1's rules for a response to a GET:
// a 204 or 304 answer has no body whatever it says; a Transfer-Encoding overrides every
// Content-Length; otherwise every Content-Length field must be a plain run of digits and all of
// them must agree. Anything else announces no exact length: the body then ends where the
// connection or the chunked coding ends it, and a caller with a limit counts as it reads.

#include <cstdint>
#include <optional>

#include "net/http_client.h"

namespace quarn {

// None when the head announces no exact length. A length too large for 64 bits is the largest
// 64-bit value: it is announced, and larger than any limit.
std::optional<std::uint64_t> announced_body_length(const HttpResponse& response);

}  // namespace quarn
