#pragma once

// Serves the built-in page (page.h) to WebKit from the custom scheme quarn://, with the page
// security policy as a response header on every answer, the 404s included.

#include <webkit2/webkit2.h>

namespace quarn {

void serve_page(WebKitWebContext* context);

}  // namespace quarn
