#pragma once

// The file host record: where the file host is, which key verifies its signed documents, and
// whether plain http to local addresses is allowed. It is built once at start-up and only read
// afterwards; the session shares one record with every check task and download job.

#include <stdexcept>
#include <string_view>

#include "core/ed25519.h"
#include "core/url.h"

namespace quarn {

struct FileHost {
    Url baseAddress;               // every file host path is joined onto it
    Ed25519PublicKey documentKey;  // verifies config.json, latest.json and the manifests
    bool allowLocalHttp = false;   // false in the record that the program builds
};

// A fault of the values built into the program, which no input can cause. It is the one
// exception of this module: the start-up task that asked for the built-in record lets it end
// the task, so that neither the self-update nor the session runs with a broken file host.
class BuiltinValueError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The record of the file host address and the document key built into the program (CMake
// settings QUARN_FILE_HOST_URL and QUARN_DOCUMENT_KEY_FILE; in test programs a file host on
// 127.0.0.1 and the test key, see builtin_values.h), with allowLocalHttp false. Throws
// BuiltinValueError when either value is unusable.
FileHost builtin_file_host();

// Where this project keeps the document key file, as the message of a broken key names it.
inline constexpr const char* kDocumentKeyFileText = "src/manifest/publish.pub";

// What builtin_file_host does with its two texts: the address must parse as an https URL, and
// the key text, without the white space at its end, must be the strict base64 of a valid
// 32-byte Ed25519 public key.
FileHost make_file_host(std::string_view address, std::string_view key_text);

}  // namespace quarn
