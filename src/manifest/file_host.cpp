#include "manifest/file_host.h"

#include <optional>
#include <string>

#include "core/base64.h"
#include "core/unicode.h"
#include "manifest/builtin_values.h"

namespace quarn {

FileHost make_file_host(std::string_view address, std::string_view key_text) {
    std::optional<Url> base = parse_url(address);
    if (!base) throw BuiltinValueError("the file host's address is an address");
    // The build refuses any other address when it is configured; this holds the line for a
    // record built from other texts.
    if (base->scheme() != "https") {
        throw BuiltinValueError("the file host's address is not an https address");
    }

    std::optional<Ed25519PublicKey> key;
    if (auto bytes = decode_base64(trim_trailing_white_space(key_text))) {
        key = Ed25519PublicKey::from_bytes(*bytes);
    }
    if (!key) throw BuiltinValueError(std::string(kDocumentKeyFileText) + " is not a public key");

    return FileHost{std::move(*base), *key, false};
}

FileHost builtin_file_host() {
    return make_file_host(builtin_file_host_address(), builtin_document_key_text());
}

}  // namespace quarn
