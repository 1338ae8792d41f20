#pragma once

// Publishing a launcher update into a file host tree: the installer of one version for one
// platform is signed with the publisher's minisign key, with the trusted comment that binds it
// to that version and that platform ("quarn-launcher 0.2.0 windows-x86_64", made by
// installer_trusted_comment in app/selfupdate/update_description.h, which the launcher compares
// with), and the update description <out>/launcher/update.json names it:
//
//   quarn-publish launcher-update --installer FILE --version X.Y.Z --platform NAME --url URL
//                 --key MINISIGN_SECRET_KEY --out DIR [--notes TEXT] [--public-key KEY]
//
// The minisign program (Debian package minisign) makes the signature, and asks for the key's
// password when the key has one. What it made is then read back as a launcher reads it: a
// prehashed signature (a minisign that signs in the legacy form is refused here, not by every
// launcher) that verifies with the launchers' update key, by default the key built into this
// build (QUARN_UPDATE_PUBLIC_KEY). An installer over the launcher's cap and a description over
// its cap are refused too (kMaxInstallerBytes, kMaxUpdateDescriptionBytes in
// app/selfupdate/self_update.h): a launcher would refuse them without a word. The installer itself
// is not copied anywhere: it must be served at URL (https) before the description is published, or
// a launcher that reads the description in between fails that update once and starts as it is.
//
// A description of the same version already in the tree keeps its other platforms' entries, so
// that the installers of one version are published one platform after another; a description
// of any other version is replaced whole. The description is put in place by a rename.

#include <filesystem>
#include <optional>
#include <string>

#include "app/selfupdate/builtin_update_key.h"
#include "core/result.h"

namespace quarn::publisher {

struct LauncherUpdateOptions {
    std::filesystem::path installer;
    std::string version;                 // a build identifier, "0.2.0"
    std::string platform;                // the launcher's name for its platform, "windows-x86_64"
    std::string url;                     // where the installer is served, https
    std::filesystem::path minisign_key;  // the secret key file of `minisign -G`
    // The description's "notes"; when absent, those of the same version's description are kept.
    std::optional<std::string> notes;
    // The minisign public key that the launchers to update hold, as its base64 line (the form
    // of QUARN_UPDATE_PUBLIC_KEY): the signature must verify with it.
    std::string update_key = std::string(builtin_update_key());
};

// Signs the installer and writes <out>/launcher/update.json. Nothing is written when the
// options cannot make an update that a launcher would install, nor when the signature or the
// description would not be one that a launcher takes. The error is a sentence for the
// person running the tool.
Result<void, std::string> publish_launcher_update(const LauncherUpdateOptions& options,
                                                  const std::filesystem::path& out);

}  // namespace quarn::publisher
