#pragma once

// What a build for the window tests adds, so that WebKit's WebDriver (WebKitWebDriver) can
// drive the real window: automation allowed on the web context, the one web view handed to the
// WebDriver session, and a script that records the page's problems (script errors, failed
// loads, policy violations, console errors) in window.__QUARN_PROBLEMS__ for the tests to read.
//
// In a product build (CMake option QUARN_AUTOMATION off) none of this exists: automation is
// never allowed and the functions below do nothing.

#include <webkit2/webkit2.h>

namespace quarn {

// Whether the web view must be created as one controlled by automation.
bool automation_wanted(bool requested);

// Lets WebDriver drive `view`, and closes `window` when WebDriver closes the view.
void allow_automation(WebKitWebContext* context, WebKitWebView* view, GtkWindow* window);

// Adds the problem recorder to the page's documents.
void record_page_problems(WebKitUserContentManager* content);

}  // namespace quarn
