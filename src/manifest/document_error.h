#pragma once

// What was wrong with a file host document. The kinds keep their numbers 0 to 7: the file host
// client's error takes them over unchanged as its own first eight kinds, and the session turns
// the kind into the bar's message.

#include <cstdint>
#include <string>

namespace quarn {

struct DocumentError {
    enum class Kind : std::uint8_t {
        badSignature = 0,  // the signature does not decode, is not 64 bytes, or does not verify
        invalid = 1,       // the body breaks the reading rules, is too large, or fails check_config
        unsafePath = 2,    // a file's path is unsafe, or the prereq names no listed file
        duplicatePath = 3,  // a path equals an earlier one after lower-casing
        badHash = 4,        // a sha256 is malformed, or the prereq's differs from its file's
        badBuild = 5,       // a build identifier is malformed
        badExe = 6,         // no files, or exe names none of them
        mismatch = 7,       // the documents do not agree with each other
    };

    Kind kind = Kind::invalid;
    // The path as published for unsafePath, duplicatePath and badHash, the build text for
    // badBuild, and empty for the other kinds.
    std::string text;

    bool operator==(const DocumentError&) const = default;
};

}  // namespace quarn
