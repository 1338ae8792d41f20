#pragma once

// The file host's address and the text of its document key file, as built into the program.
// A program links one form of them (cmake/BuiltinValues.cmake): the product form holds the CMake
// settings QUARN_FILE_HOST_URL and QUARN_DOCUMENT_KEY_FILE, the test form of the test programs a
// file host on 127.0.0.1 and tests/support/keys/test.pub. builtin_file_host() makes the record of
// them; nothing else reads them.

#include <string_view>

namespace quarn {

std::string_view builtin_file_host_address();
std::string_view builtin_document_key_text();

}  // namespace quarn
