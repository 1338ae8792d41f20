#pragma once

// The three signed documents of the file host ("config.json", "game/latest.json" and each
// build's manifest) are verified before they are read: the signature file's text must be the
// standard base64 of a 64-byte Ed25519 signature over the document's exact bytes, made with the
// key built into the launcher. Only then is the document read as JSON. A document whose
// signature fails is never parsed, so whatever it holds never reaches the JSON reader.
//
// The results carry only the kind: badSignature for anything wrong with the signature (its text,
// its length or the verification), invalid for a document that does not read. The document
// rules (document_rules.h) are applied afterwards by the caller.

#include <string_view>

#include "core/ed25519.h"
#include "core/result.h"
#include "manifest/document_error.h"
#include "manifest/documents.h"

namespace quarn {

// `body` is the document exactly as the file host served it; `signature_text` is the body of its
// ".sig" file as text, white space at either end allowed.
Result<Config, DocumentError> verify_config(std::string_view body, std::string_view signature_text,
                                            const Ed25519PublicKey& key);
Result<Latest, DocumentError> verify_latest(std::string_view body, std::string_view signature_text,
                                            const Ed25519PublicKey& key);
Result<Manifest, DocumentError> verify_manifest(std::string_view body,
                                                std::string_view signature_text,
                                                const Ed25519PublicKey& key);

}  // namespace quarn
