/*
 * Registers the quarn scheme with a WebKit context and answers each request at once from
 * page_answer, giving any non-page address the empty 404, with the content type, charset and
 * security policy on every response.
 */
#include "app/shell/page_scheme_gtk.h"

#include <string>

#include "app/shell/page.h"

namespace quarn {
namespace {

void answer_request(WebKitURISchemeRequest* request, gpointer) {
    // Only the host "app" has a page; any other quarn:// address answers 404.
    const PageAnswer answer = is_page_address(webkit_uri_scheme_request_get_uri(request))
                                  ? page_answer(webkit_uri_scheme_request_get_path(request))
                                  : PageAnswer{};
    // The copies give the NUL-terminated strings that the C calls below need; a string_view need
    // not end in one.
    const std::string media_type(answer.media_type);
    // For example "text/javascript; charset=utf-8".
    const std::string content_type = media_type + "; charset=" + std::string(kPageCharset);
    const std::string reason(answer.reason);
    const std::string policy(kPagePolicy);

    // The bytes are built into the program: the stream borrows them and frees nothing.
    GInputStream* stream = g_memory_input_stream_new_from_data(
        answer.body.data(), static_cast<gssize>(answer.body.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                          reason.c_str());
    webkit_uri_scheme_response_set_content_type(response, media_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    // The request is answered before the references taken here are dropped.
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

void serve_page(WebKitWebContext* context) {
    // No user data and no destroy function: answer_request needs nothing but the request.
    const std::string scheme(kPageScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer_request, nullptr,
                                           nullptr);
}

}  // namespace quarn
