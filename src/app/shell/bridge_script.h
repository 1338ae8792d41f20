#pragma once

// The script that the window injects into the page before any of the page's own scripts run
// (only into documents at page addresses). It defines the page's one way into the launcher,
// the global object window.__SHELL__:
//
//   invoke(command, args)  a promise of the command's JSON answer; a refusal rejects it with the
//                          refusal's bare text. args go to the launcher as JSON text.
//   listen(event, handler) calls handler(payload) for every event of that name; a promise of the
//                          function that stops listening. Events that came before the first
//                          listener of their name are kept and handed to that listener.
//
// It also turns a primary-button press of the user's (not one a script made up) on an element
// marked data-drag-region, and not on a button inside it, into a request to move the window.
// The names below tie it to window_gtk.cpp.

#include <string_view>

namespace quarn {

// Script message handlers: commands (with a reply), "the bridge runs", "start moving".
inline constexpr const char* kInvokeHandler = "quarnInvoke";
inline constexpr const char* kReadyHandler = "quarnReady";
inline constexpr const char* kDragHandler = "quarnDrag";
// The body of the function by which the window hands an event to the page. Its arguments,
// `name` and `payload` (the JSON text), come as an argument dictionary, never as script text.
inline constexpr const char* kReceiveEventBody = "window.__quarnShellReceive(name, payload);";

// The injected script itself.
std::string_view bridge_script();

}  // namespace quarn
