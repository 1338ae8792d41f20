#pragma once

// The rules that a document must pass, after it has been read, before the launcher acts on it.
// Every function here is pure: no state, no input or output.

#include <span>
#include <string_view>

#include "core/result.h"
#include "manifest/document_error.h"
#include "manifest/documents.h"

namespace quarn {

// A content hash as the manifest gives it: exactly 64 lower-case hexadecimal digits. It names a
// file on the file host and in the staging folder, so nothing else may ever be used as one.
bool is_sha256_hex(std::string_view text);

// A build identifier: at most 32 bytes, three non-empty parts of ASCII digits separated by '.'.
// Leading zeros are allowed ("00.04.002").
bool is_valid_build(std::string_view build);

// A manifest path that, joined onto the game folder, stays under it, names no Windows device
// and does not reach into the folder's own ".launcher" folder: at most 240 characters, '/'
// separated parts that are not empty, "." or "..", hold no control or reserved character, do not
// end in '.' or ' ', do not start with ' ', whose stem is no device name (con, prn, aux, nul,
// com1-com9, lpt1-lpt9, after trailing white space is removed and the stem lower-cased), and
// whose first part is not ".launcher" in any letter case. Text that is not UTF-8 is refused.
bool is_safe_relative_path(std::string_view path);

namespace rules_detail {

// The path rule taken character by character through the Unicode helpers, whatever the text:
// the reference that is_safe_relative_path, which takes ASCII text by a shorter road, must
// agree with. For the tests and the fuzz target that compare the two.
bool is_safe_relative_path_by_characters(std::string_view path);

}  // namespace rules_detail

// "host" or "host:port": a host of ASCII letters, digits, '-' and '.' that does not start with
// '-' or '.', and a port from 1 to 65535 (leading zeros allowed), required or not.
bool is_valid_host_port(std::string_view text, bool port_required);

// The configuration's addresses: an http or https backendUrl of plain characters with a valid
// authority, and a server given as host:port. Any failure is `invalid`.
Result<void, DocumentError> check_config(const Config& config);

// A valid build, and the manifest path that the sequence gives: "game/manifests/{}.json".
Result<void, DocumentError> check_latest(const Latest& latest);

// The manifest against the Latest that named it; the first failure found, in a fixed order:
// build, agreement with Latest, each entry (path, duplicate, hash), exe, prereq.
Result<void, DocumentError> check_manifest(const Manifest& manifest, const Latest& latest);

// The first entry whose path equals the text byte for byte (letter case counts), or null.
const FileEntry* find_file_entry(std::span<const FileEntry> files, std::string_view path);

}  // namespace quarn
