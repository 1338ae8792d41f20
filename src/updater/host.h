#pragma once

// The file host client: one kind of HTTP client for everything the launcher fetches from the
// file host (the signed documents, their signatures, the patch notes and the game files), and
// the fetch of one document into memory.
//
// A HostClient is built per use (the check task builds one per stage, the download job one per
// job) and can carry several requests at once. Its settings are fixed: User-Agent
// "quarn-launcher", a 15 s connect timeout, a 30 s read timeout (the longest wait for the head or
// the next piece of the body), no overall limit, redirects decided by check_redirect, and the
// built-in root certificates only.

#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/result.h"
#include "manifest/file_host.h"
#include "net/http_client.h"
#include "updater/host_address.h"
#include "updater/host_error.h"

namespace quarn {

using HostClient = HttpClient;

// A document body is held whole in memory; this bounds one fetch.
inline constexpr std::size_t kMaxDocumentBytes = 8 * 1024 * 1024;

// requestFailed when the HTTP client cannot be built.
Result<HostClient, HostError> host_client(bool allow_local_http);

// GET of the file host path (joined by host_url) and its whole body. A refused redirect is
// addressNotAllowed; no answer, a broken body or a stop is requestFailed; a status outside
// 200..299 is httpStatus and the body is not read; a body over kMaxDocumentBytes is invalid,
// found before the piece that would pass the limit is kept.
Result<std::string, HostError> get_host_document(const HostClient& client, const FileHost& host,
                                                 std::string_view path, std::stop_token stop);

}  // namespace quarn
