#pragma once

// The launcher's update description, "launcher/update.json" on the file host, and the rules
// that decide whether it names an update for this launcher.
//
//   {
//     "version": "0.2.0",
//     "notes": "...", "pub_date": "2024-05-01T12:00:00Z",
//     "platforms": {
//       "linux-x86_64": {"url": "https://.../quarn-launcher-0.2.0", "signature": "<.minisig>"},
//       "windows-x86_64": {...}
//     },
//     "url": "https://...", "signature": "..."
//   }
//
// Only "version" is required. The installer is the entry of this platform under "platforms"
// when there is one, else the top-level "url" and "signature". This platform's name is
// "linux-x86_64": the system and the processor, as the description of any other build names its
// own. A signature is the whole text of the installer's minisign signature file (minisign.h).
// "notes" and "pub_date" are read as texts and not used.
//
// The description itself is not signed, so the signature binds the installer to what it
// announces: its trusted comment is exactly
//
//   quarn-launcher <version> <platform>        e.g. "quarn-launcher 0.2.0 linux-x86_64"
//
// with the version as the description spells it, the platform's name as above, one space
// between the three and nothing before or after. The launcher takes an installer only when its
// comment is that of the announced version and its own platform, so a genuine signature of any
// other installer (an older, vulnerable launcher, or another platform's) cannot be replayed
// under a newer version. Whoever signs an installer writes this comment (`minisign -S -t`);
// installer_trusted_comment makes it, and quarn-publish launcher-update uses it.
//
// The description is read strictly: an object (never an array in its place), keys given twice,
// wrong types and anything after the value refuse it whole.

#include <optional>
#include <string>
#include <string_view>

#include "core/url.h"

namespace quarn {

// The name of this build's entry under "platforms".
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";

// The product's name, the first word of an installer's trusted comment.
inline constexpr std::string_view kUpdateProduct = "quarn-launcher";

// The description's path, resolved against the file host's base address.
inline constexpr std::string_view kUpdateDescriptionPath = "launcher/update.json";

struct UpdateInstaller {
    std::string url;
    std::string signature;
};

struct UpdateDescription {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    UpdateInstaller installer;  // this platform's entry, or the top level's
};

// The description of the bytes; none when they do not read, or name no installer for this
// platform.
std::optional<UpdateDescription> read_update_description(std::string_view bytes);

// The update endpoint: kUpdateDescriptionPath resolved against the base address by URL
// reference resolution. A base path that ends in '/' gets it appended; otherwise the base's
// last segment is replaced (https://h/files gives https://h/launcher/update.json).
std::optional<Url> update_endpoint(const Url& file_host_base);

// The trusted comment that a signature of the installer of `version` for `platform` carries,
// by the form above.
std::string installer_trusted_comment(std::string_view version, std::string_view platform);

// Whether `candidate` names a newer launcher than `running`: both must be build identifiers
// (three dot-separated runs of digits), compared number by number, leading zeros aside. An
// equal, older or malformed version is no update.
bool is_newer_version(std::string_view candidate, std::string_view running);

}  // namespace quarn
