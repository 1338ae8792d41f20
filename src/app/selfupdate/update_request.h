#pragma once

// The one kind of request that the self-update makes, for the description and the installer
// alike: a GET under a time limit for the whole request (connecting, the head, every redirect
// and the whole body), https only, redirects followed by the file host's rule with plain http
// refused (at most four, each to https).

#include <chrono>
#include <stop_token>

#include "app/selfupdate/update_error.h"
#include "core/result.h"
#include "core/url.h"
#include "net/http_client.h"

namespace quarn {

// Sends the request and waits for an answer in 200..299, whose body is then pulled by the
// caller; the response's own time limit keeps running while it does. A non-https address is
// addressNotAllowed before anything is sent.
Result<HttpResponse, UpdateError> open_update_request(const Url& url,
                                                      std::chrono::milliseconds limit,
                                                      std::stop_token stop);

// The kind of a failed request or body: a refused redirect is addressNotAllowed, a stop is
// cancelled, everything else is requestFailed.
UpdateError update_request_error(HttpError error);

}  // namespace quarn
