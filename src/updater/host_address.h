#pragma once

// The one address rule of the file host, and how a file host path becomes an address.
//
// Everything the launcher fetches from the file host, every redirect on the way, and the
// backend address that the file host's configuration names pass is_allowed_address. The rule
// looks at the parsed URL (scheme and host kind), never at the text, so that every spelling of
// an address is judged alike: 127.1, 0x7f.0.0.1 and 2130706433 are all 127.0.0.1, and
// "localhost." is not "localhost".

#include <span>
#include <string_view>

#include "core/result.h"
#include "core/url.h"
#include "manifest/file_host.h"
#include "updater/host_error.h"

namespace quarn {

// https: always. http: only with allow_local_http, and only to the domain "localhost", to
// 10/8, 127/8, 172.16/12 and 192.168/16, or to ::1 (an IPv4-mapped address is refused).
// Any other scheme: never.
bool is_allowed_address(const Url& url, bool allow_local_http);

// The redirect rule of every file host client: `chain` holds the addresses already requested
// (the first included). At most four redirects are followed, each to an allowed address.
bool check_redirect(const Url& target, std::span<const Url> chain, bool allow_local_http);

// The text without the '/' characters at its end (only '/'; a text of slashes becomes empty).
std::string_view trim_trailing_slashes(std::string_view text);

// The address of a file host path: the base address's text without its trailing slashes, one
// '/', and the path unchanged. This is a text join, not reference resolution: with the base
// https://h/files the path "config.json" is https://h/files/config.json. An address that does
// not parse or that the address rule refuses gives addressNotAllowed.
Result<Url, HostError> host_url(const FileHost& host, std::string_view path);

}  // namespace quarn
