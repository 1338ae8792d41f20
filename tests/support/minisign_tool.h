#pragma once

// Signing with the minisign program itself (Debian package minisign), the way the launcher's
// update installers are signed, so that tests check the launcher against the real tool's
// format and not against a copy of the launcher's own understanding of it.
//
//   auto keys = update_test_keys();
//   std::string sig = minisign_sign(keys, installer_path, "quarn-launcher 0.2.0 linux-x86_64");
//
// A launcher installs an installer only when the trusted comment is the one that
// installer_trusted_comment (app/selfupdate/update_description.h) makes for the version
// announced and the platform; tests of the format itself may sign with any comment.
//
// Every failure (minisign missing, a refused key) throws std::runtime_error, so that a test
// fails loudly instead of testing nothing.

#include <filesystem>
#include <string>
#include <string_view>

namespace quarn::test {

struct MinisignKeys {
    std::filesystem::path public_key;  // the .pub file: a comment line and the key line
    std::filesystem::path secret_key;  // not encrypted, so no password is asked for
    // The key line of the .pub file (the form the launcher's build setting takes).
    std::string public_key_line() const;
};

// The update signing test key pair kept in tests/support/keys.
MinisignKeys update_test_keys();

// A fresh key pair made by `minisign -G -W` in the folder.
MinisignKeys minisign_generate(const std::filesystem::path& folder);

// The text of the signature file that `minisign -S` makes for the file.
std::string minisign_sign(const MinisignKeys& keys, const std::filesystem::path& file,
                          std::string_view trusted_comment);

}  // namespace quarn::test
