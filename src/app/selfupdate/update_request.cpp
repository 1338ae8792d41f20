#include "app/selfupdate/update_request.h"

#include <utility>

#include "updater/host_address.h"

namespace quarn {

UpdateError update_request_error(HttpError error) {
    switch (error) {
        case HttpError::redirectRefused:
            return UpdateError::addressNotAllowed;
        case HttpError::cancelled:
            return UpdateError::cancelled;
        default:
            return UpdateError::requestFailed;
    }
}

Result<HttpResponse, UpdateError> open_update_request(const Url& url,
                                                      std::chrono::milliseconds limit,
                                                      std::stop_token stop) {
    if (!is_allowed_address(url, /*allow_local_http=*/false)) {
        return Err{UpdateError::addressNotAllowed};
    }
    // curl reads a zero time-out as none at all; a limit that is already used up sends nothing.
    if (limit <= std::chrono::milliseconds::zero()) return Err{UpdateError::requestFailed};
    HttpClientOptions options;
    options.user_agent = "quarn-launcher";
    // The limit covers the whole request; no single wait may outlast it.
    options.connect_timeout = limit;
    options.read_timeout = std::nullopt;
    options.overall_timeout = limit;
    options.redirect_rule = [](const Url& target, std::span<const Url> chain) {
        return check_redirect(target, chain, /*allow_local_http=*/false);
    };
    auto client = HttpClient::create(std::move(options));
    if (!client) return Err{UpdateError::requestFailed};

    auto response = client->send(HttpRequest{url, {}}, stop);
    if (!response) return Err{update_request_error(response.error())};
    if (response->status() < 200 || response->status() > 299) {
        return Err{UpdateError::httpStatus};
    }
    return std::move(*response);
}

}  // namespace quarn
