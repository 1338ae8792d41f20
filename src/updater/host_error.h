#pragma once

// The error of a file host request or document. Its kinds 0 to 7 are exactly the document
// error's, so that a document error passes through unchanged; the download engine's error uses
// the same numbers and names for 8, 9 and 12. Number 10 is not used.

#include <cstdint>
#include <string>

#include "manifest/document_error.h"

namespace quarn {

struct HostError {
    enum class Kind : std::uint8_t {
        badSignature = 0,
        invalid = 1,  // also a body larger than 8 MiB
        unsafePath = 2,
        duplicatePath = 3,
        badHash = 4,
        badBuild = 5,
        badExe = 6,
        mismatch = 7,
        requestFailed = 8,       // no answer, or no whole body: connection, TLS, time-out
        httpStatus = 9,          // an answer outside 200..299
        olderSequence = 11,      // the latest build is older than one already accepted
        addressNotAllowed = 12,  // refused by the address rule, or not formed at all
    };

    Kind kind = Kind::requestFailed;
    // The path or build text that kinds 2 to 5 carry, as published; empty for the others.
    std::string text;
    // The HTTP status for httpStatus; 0 for the others.
    std::uint16_t status = 0;

    static HostError of(Kind kind) { return HostError{kind, {}, 0}; }
    static HostError http_status(std::uint16_t status) {
        return HostError{Kind::httpStatus, {}, status};
    }
    static HostError from(DocumentError error) {
        return HostError{static_cast<Kind>(error.kind), std::move(error.text), 0};
    }

    friend bool operator==(const HostError&, const HostError&) = default;
};

// from() turns a document error into the host error of the same number: the two enumerations
// must agree on every document kind.
#define QUARN_SAME_KIND(name)                                    \
    static_assert(static_cast<int>(DocumentError::Kind::name) == \
                  static_cast<int>(HostError::Kind::name))
QUARN_SAME_KIND(badSignature);
QUARN_SAME_KIND(invalid);
QUARN_SAME_KIND(unsafePath);
QUARN_SAME_KIND(duplicatePath);
QUARN_SAME_KIND(badHash);
QUARN_SAME_KIND(badBuild);
QUARN_SAME_KIND(badExe);
QUARN_SAME_KIND(mismatch);
#undef QUARN_SAME_KIND

}  // namespace quarn
