#pragma once

// The minisign public key that checks the launcher's own update installers, built into the
// program: the 56-character base64 line of a minisign public key. A program links one form of it
// (cmake/BuiltinValues.cmake): the product form holds the CMake setting QUARN_UPDATE_PUBLIC_KEY,
// the test form of the test programs the key of tests/support/keys/update-test.pub.

#include <string_view>

namespace quarn {

std::string_view builtin_update_key();

}  // namespace quarn
