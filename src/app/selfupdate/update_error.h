#pragma once

// Why the launcher's self-update did not install an update. Nothing of it reaches the user:
// the page sees at most the empty "launcher-update" event, and the session starts. The kinds
// exist so that tests can tell one road from another.

#include <cstdint>

namespace quarn {

enum class UpdateError : std::uint8_t {
    badSetting,           // the endpoint cannot be formed or is not https, or the key is unusable
    requestFailed,        // no answer or no whole body: connection, TLS, the request's time limit
    httpStatus,           // an answer outside 200..299
    tooLarge,             // the description or the installer is larger than its cap
    badDescription,       // the description does not read or names no installer for us
    addressNotAllowed,    // the installer's address or a redirect's target is not https
    ioFailed,             // the private folder or the installer's file could not be made or written
    badSignature,         // the signature text is no prehashed minisign signature, or the file's
                          // hash does not verify
    wrongKey,             // the signature names another key id than the built-in key's
    wrongTrustedComment,  // the signature's trusted comment is not exactly that of the
                          // announced version and this platform (update_description.h)
    badTrustedComment,    // the trusted comment's signature does not verify
    deadlinePassed,       // the update did not reach the installer's start within its deadline
    cancelled,            // the stop token was triggered
    startFailed,          // the system could not start the installer
    startFailedReplaced,  // the system could not start the installer, and meanwhile another
                          // launcher took what the shell had given up for it: this one ends
};

}  // namespace quarn
