/*
 * Lets WebKit's WebDriver drive the launcher's own window when built with QUARN_AUTOMATION;
 * otherwise it compiles stubs that report no automation and do nothing. allow_automation allows
 * automation on the context and hooks automation-started. That handler gives each new session an
 * application name and version, and hands it the existing view whenever it asks for a new one.
 * allow_automation also closes the GTK window when the view is closed. record_page_problems adds a
 * user script that collects the page's errors into window.__QUARN_PROBLEMS__.
 */
#include "app/shell/automation_gtk.h"

#include <string>

#include "app/shell/page.h"
#include "app/shell/window.h"

namespace quarn {

#ifdef QUARN_AUTOMATION

namespace {

// Runs before the page's scripts and before the bridge. Failed loads of scripts, styles and
// pictures do not bubble: the capturing listener on the window sees them.
constexpr const char* kProblemRecorder = R"js((() => {
  const problems = [];
  Object.defineProperty(window, '__QUARN_PROBLEMS__', { value: problems });
  window.addEventListener('error', (event) => {
    if (event instanceof ErrorEvent) {
      problems.push(`script error: ${event.message} (${event.filename}:${event.lineno})`);
    } else if (event.target instanceof Element) {
      const target = event.target;
      problems.push(`failed load: ${target.tagName} ${target.src || target.href || ''}`);
    }
  }, true);
  window.addEventListener('unhandledrejection', (event) => {
    problems.push(`unhandled rejection: ${event.reason}`);
  });
  document.addEventListener('securitypolicyviolation', (event) => {
    problems.push(`policy violation: ${event.violatedDirective} ${event.blockedURI}`);
  }, true);
  const consoleError = console.error.bind(console);
  console.error = (...args) => {
    problems.push(`console error: ${args.map(String).join(' ')}`);
    consoleError(...args);
  };
})();
)js";

// Every request WebDriver makes for a new view gets the one view passed in as user data, so the
// tests drive the real page.
WebKitWebView* hand_over_view(WebKitAutomationSession*, gpointer view) {
    return WEBKIT_WEB_VIEW(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
    // The name and version set here are what the session reports as its application; this
    // function's own reference to the info is dropped once the session has it.
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "quarn-launcher");
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(hand_over_view), view);
}

void on_view_close(WebKitWebView*, gpointer window) {
    // When WebDriver closes the view, the whole window closes with it.
    gtk_window_close(GTK_WINDOW(window));
}

}  // namespace

bool automation_built_in() {
    return true;
}

bool automation_wanted(bool requested) {
    // Passes the command-line request straight through.
    return requested;
}

void allow_automation(WebKitWebContext* context, WebKitWebView* view, GtkWindow* window) {
    // The view reaches the automation-started handler as plain user data, with no reference taken.
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), window);
}

void record_page_problems(WebKitUserContentManager* content) {
    // The pattern is copied into a string for a terminated c_str, and the list ends in nullptr as
    // webkit_user_script_new expects; it limits injection to pages matching kPagePattern.
    // Injecting into the top frame at document start lets the recorder catch errors from the first
    // page script on.
    const std::string pattern(kPagePattern);
    const char* allowed[] = {pattern.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(kProblemRecorder, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(content, script);
    // The content manager now holds the script, so this reference is released.
    webkit_user_script_unref(script);
}

#else

// Reports no automation, which keeps --automation off in this build.
bool automation_built_in() {
    return false;
}

bool automation_wanted(bool) {
    return false;
}

void allow_automation(WebKitWebContext*, WebKitWebView*, GtkWindow*) {}

void record_page_problems(WebKitUserContentManager*) {}

#endif

}  // namespace quarn
